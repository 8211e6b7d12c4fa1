#pragma once
// Command-line options of an application process: those the platform has
// (screen, screenshots, timeout, window or headless, a launch link, the
// device-control socket) and those that libraries register (where audio
// goes). Main thread, before the application launches; registration also
// at load time.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ui {

struct LaunchOption {
    std::string name;      // with its dashes: "--timeout"
    std::string valueName; // shown in the usage, e.g. "SECONDS"; empty for a flag without value
    std::string help;
    // Gets "" for a flag. Throws std::invalid_argument for a bad value.
    std::function<void(const std::string& value)> apply;
};

// A second option of the same name replaces the first.
void registerLaunchOption(LaunchOption option);
const std::vector<LaunchOption>& registeredLaunchOptions();

// Applies the options in `arguments` (each "--name value" or "--name=value")
// and returns the positional arguments; everything from the first positional
// argument on is positional. Throws std::invalid_argument with a message for
// an unknown option, a missing value or a value `apply` refused.
std::vector<std::string> parseLaunchArguments(const std::vector<std::string>& arguments);

// "usage: PROGRAM SYNOPSIS", the description, then every option.
std::string launchUsage(const std::string& program, const std::string& synopsis, const std::string& description);

struct Screenshot {
    double seconds = 0;
    std::string path;
};

// What the platform's own options asked for.
struct LaunchSettings {
    std::vector<Screenshot> screenshots;
    double timeoutSeconds = 0; // 0: none
    bool headless = false;
    bool help = false;
    std::optional<std::string> url;           // the link to launch with
    std::optional<std::string> controlSocket; // where device controls listen
};
LaunchSettings& launchSettings();

// Registers "--screen", "--screenshot", "--timeout" and "--help".
void registerStandardLaunchOptions();
// And, for an app: "--headless", "--url", "--control-socket".
void registerAppLaunchOptions();

// "12.5" -> 12.5; throws std::invalid_argument for anything but a finite number >= 0.
double parseSeconds(const std::string& text);

}
