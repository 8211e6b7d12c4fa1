#pragma once
// Command-line options of the host runner. Platform libraries add their own
// (an audio output mode, a screen size, a screenshot) by registering them
// before the runner parses its arguments, typically from a load-time
// initializer in a file that is linked whole:
//
//   __attribute__((constructor)) static void registerAudioOption()
//   {
//       host::runner::registerOption({ "--audio", "device|silent|offline",
//           "where audio goes", [](const std::string& v) { ... } });
//   }

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host::runner {

struct Option {
    std::string name;      // with its dashes: "--timeout"
    std::string valueName; // shown in the usage, e.g. "SECONDS"; empty for a flag without value
    std::string help;
    // Main thread, while the arguments are parsed, before the application
    // launches; gets "" for a flag. Throws std::invalid_argument for a bad value.
    std::function<void(const std::string& value)> apply;
};

// Load time or main thread before parsing. A second option of the same name replaces the first.
void registerOption(Option option);
const std::vector<Option>& registeredOptions();

// Applies the options in `arguments` (each "--name value" or "--name=value")
// and returns the positional arguments. Throws std::invalid_argument with a
// message for an unknown option, a missing value or a value `apply` refused.
std::vector<std::string> parseArguments(const std::vector<std::string>& arguments);

std::string usage(const std::string& program);

}
