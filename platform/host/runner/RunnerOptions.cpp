/*
 * Keeps a process-wide list of command-line options and turns an argument vector into applied
 * options plus positional arguments. registerOption adds or replaces entries by name,
 * parseArguments walks the arguments and hands each matched option its value through apply, and
 * usage prints the options sorted by name. All three use the one list behind options(), so an
 * option must be registered before parsing or printing to be seen.
 */
#include "RunnerOptions.h"

#include <algorithm>
#include <optional>
#include <sstream>

namespace host::runner {

// A function-local static is built on first use, so registrations from load-time initializers in
// other files find the list constructed whatever the order of static initialization.
static std::vector<Option>& options()
{
    static std::vector<Option> list;
    return list;
}

void registerOption(Option option)
{
    auto& list = options();
    auto same = std::find_if(list.begin(), list.end(), [&](const Option& o) { return o.name == option.name; });
    // Replacing in place keeps the first registration's position in the list and leaves one entry
    // per name.
    if (same != list.end())
        *same = std::move(option);
    else
        list.push_back(std::move(option));
}

const std::vector<Option>& registeredOptions()
{
    return options();
}

std::vector<std::string> parseArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> positional;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An argument is positional when it is shorter than two characters, lacks the "--" prefix,
        // or comes after the first positional one: ["--timeout", "3", "a.js", "--x"] applies
        // timeout "3" and returns ["a.js", "--x"], while a lone "--" is taken as an option name
        // and refused as unknown.
        if (argument.size() < 2 || argument.rfind("--", 0) != 0 || !positional.empty()) {
            // Everything after the script belongs to the script.
            positional.push_back(argument);
            continue;
        }
        std::string name = argument;
        std::optional<std::string> inlineValue;
        // Splits at the first '=', so "--screenshot=0.05:/a=b.png" gives the name "--screenshot"
        // and the value "0.05:/a=b.png".
        if (auto equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        auto& list = options();
        auto option = std::find_if(list.begin(), list.end(), [&](const Option& o) { return o.name == name; });
        if (option == list.end())
            throw std::invalid_argument("unknown option " + name);
        std::string value;
        // A flag (empty valueName) gets "" and refuses an inline value; otherwise an inline value
        // wins, else the next argument is taken whatever it looks like, so "--timeout --help"
        // makes "--help" the value.
        if (option->valueName.empty()) {
            if (inlineValue)
                throw std::invalid_argument(name + " takes no value");
        } else if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            throw std::invalid_argument(name + " needs a value (" + option->valueName + ")");
        }
        try {
            option->apply(value);
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument(name + ": " + error.what());
        }
    }
    return positional;
}

std::string usage(const std::string& program)
{
    std::ostringstream out;
    out << "usage: " << program << " [OPTIONS] SCRIPT.js\n"
        << "Runs SCRIPT.js as the app's JavaScript with every native module registered;\n"
        << "the script ends the process with __exit(code).\n\noptions:\n";
    // Sorts a copy, so the shared list keeps its registration order.
    auto list = options();
    std::sort(list.begin(), list.end(), [](const Option& a, const Option& b) { return a.name < b.name; });
    auto left = [](const Option& option) { return option.name + (option.valueName.empty() ? "" : " " + option.valueName); };
    size_t width = 0;
    for (auto& option : list)
        width = std::max(width, left(option).size());
    // Pads every left column to the widest plus two: with "--help" (6) and "--timeout SECONDS"
    // (17) each help text starts 19 characters after the two-space indent.
    for (auto& option : list)
        out << "  " << left(option) << std::string(width + 2 - left(option).size(), ' ') << option.help << '\n';
    return out.str();
}

}
