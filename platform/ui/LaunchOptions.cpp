/*
 * Keeps one process-wide list of command-line options and parses arguments against it. Each option
 * has a name, an optional value name, help text and an apply callback. Registering a name that is
 * already listed replaces that entry in place, so registerAppLaunchOptions can register
 * "--timeout" again with new help text. parseLaunchArguments looks each "--" argument up, takes
 * its value inline or from the next argument, and calls apply. The callbacks write into the shared
 * LaunchSettings or configure the main screen, so every option must be registered before parsing.
 */
#include "LaunchOptions.h"

#include "Screen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace ui {

static std::vector<LaunchOption>& options()
{
    // The vector is never deleted, so it also stays usable while static objects are destroyed.
    static auto* list = new std::vector<LaunchOption>; // load-time registrations may come first
    return *list;
}

void registerLaunchOption(LaunchOption option)
{
    auto& list = options();
    // Exact, case-sensitive name match; a replaced option keeps its original position in the list.
    auto same = std::find_if(list.begin(), list.end(), [&](const LaunchOption& o) { return o.name == option.name; });
    if (same != list.end())
        *same = std::move(option);
    else
        list.push_back(std::move(option));
}

const std::vector<LaunchOption>& registeredLaunchOptions()
{
    return options();
}

std::vector<std::string> parseLaunchArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> positional;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Single-dash words such as "-x" count as positional. Once one positional argument is
        // seen, everything after it is positional: ["--timeout", "5", "in.txt", "--help"] applies
        // --timeout and returns ["in.txt", "--help"].
        if (argument.size() < 2 || argument.rfind("--", 0) != 0 || !positional.empty()) {
            positional.push_back(argument);
            continue;
        }
        std::string name = argument;
        std::optional<std::string> inlineValue;
        // The split is at the first '=', so "--url=a?b=c" gives the name "--url" and the value
        // "a?b=c".
        if (auto equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        auto& list = options();
        auto option = std::find_if(list.begin(), list.end(), [&](const LaunchOption& o) { return o.name == name; });
        if (option == list.end())
            throw std::invalid_argument("unknown option " + name);
        std::string value;
        // A flag is an option with an empty valueName; it is applied with "" and refuses
        // "--flag=x".
        if (option->valueName.empty()) {
            if (inlineValue)
                throw std::invalid_argument(name + " takes no value");
        } else if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken even if it starts with "--", so "--url --help" sets the
            // URL to "--help". The ++i keeps it from also being parsed as an option.
            value = arguments[++i];
        } else {
            throw std::invalid_argument(name + " needs a value (" + option->valueName + ")");
        }
        try {
            option->apply(value);
        } catch (const std::invalid_argument& error) {
            // Only std::invalid_argument gets the option name as a prefix, as in "--timeout:
            // expected a positive number of seconds…"; other exceptions pass through unchanged.
            throw std::invalid_argument(name + ": " + error.what());
        }
    }
    return positional;
}

std::string launchUsage(const std::string& program, const std::string& synopsis, const std::string& description)
{
    std::ostringstream out;
    out << "usage: " << program << " " << synopsis << "\n" << description << "\noptions:\n";
    // This sorts a copy, so the registry keeps its registration order.
    auto list = options();
    std::sort(list.begin(), list.end(), [](const LaunchOption& a, const LaunchOption& b) { return a.name < b.name; });
    auto left = [](const LaunchOption& option) { return option.name + (option.valueName.empty() ? "" : " " + option.valueName); };
    size_t width = 0;
    for (auto& option : list)
        width = std::max(width, left(option).size());
    for (auto& option : list)
        out << "  " << left(option) << std::string(width + 2 - left(option).size(), ' ') << option.help << '\n';
    return out.str();
}

LaunchSettings& launchSettings()
{
    static auto* settings = new LaunchSettings;
    return *settings;
}

double parseSeconds(const std::string& text)
{
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    // strtod on "" leaves end at the terminating '\0', so an empty string must be refused
    // separately. Trailing text ("5s"), "inf", "nan" and negative numbers are refused.
    if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0)
        throw std::invalid_argument("expected a number of seconds, got \"" + text + "\"");
    return seconds;
}

void registerStandardLaunchOptions()
{
    registerLaunchOption({ "--timeout", "SECONDS", "end after this time", [](const std::string& value) {
        double seconds = parseSeconds(value);
        // parseSeconds accepts 0, but a timeout of 0 means none in LaunchSettings, so it is
        // refused here.
        if (seconds <= 0)
            throw std::invalid_argument("expected a positive number of seconds, got \"" + value + "\"");
        launchSettings().timeoutSeconds = seconds;
    } });
    registerLaunchOption({ "--screen", "WxH[@SCALE]", "the screen's size in points and its scale (default 390x844@2)", [](const std::string& value) {
        // Starting from the current description keeps the screen's other fields and, when "@SCALE"
        // is left out, its current scale.
        ScreenDesc desc = Screen::main().description();
        double width = 0, height = 0, scale = desc.scale;
        char x = 0, at = 0;
        std::istringstream in(value);
        in >> width >> x >> height;
        if (in && in.peek() == '@')
            in >> at >> scale;
        // The stream must have failed on nothing, read a literal 'x' and reached the end, so any
        // trailing text after the height or scale is refused.
        if (!in || x != 'x' || in.peek() != EOF)
            throw std::invalid_argument("expected WIDTHxHEIGHT or WIDTHxHEIGHT@SCALE, got \"" + value + "\"");
        desc.size = { width, height };
        desc.scale = scale;
        Screen::main().configure(desc);
    } });
    registerLaunchOption({ "--screenshot", "SECONDS:PATH", "save what the screen shows as PNG after SECONDS (repeatable)", [](const std::string& value) {
        // The split is at the first colon, so "2:out/a:b.png" waits 2 seconds and writes to
        // "out/a:b.png". An empty path is refused here and an empty time by parseSeconds. Each use
        // appends one more screenshot.
        auto colon = value.find(':');
        if (colon == std::string::npos || colon + 1 == value.size())
            throw std::invalid_argument("expected SECONDS:PATH, got \"" + value + "\"");
        launchSettings().screenshots.push_back({ parseSeconds(value.substr(0, colon)), value.substr(colon + 1) });
    } });
    // Only records the request; the caller decides what to print and whether to go on.
    registerLaunchOption({ "--help", "", "show this text", [](const std::string&) { launchSettings().help = true; } });
}

void registerAppLaunchOptions()
{
    registerStandardLaunchOptions();
    // This replaces the standard "--timeout" in place; only its help text differs.
    registerLaunchOption({ "--timeout", "SECONDS", "end the app after this time", [](const std::string& value) {
        double seconds = parseSeconds(value);
        if (seconds <= 0)
            throw std::invalid_argument("expected a positive number of seconds, got \"" + value + "\"");
        launchSettings().timeoutSeconds = seconds;
    } });
    registerLaunchOption({ "--headless", "", "show no window, even when a display is present", [](const std::string&) {
        launchSettings().headless = true;
    } });
    registerLaunchOption({ "--url", "URL", "launch the app with this link", [](const std::string& value) {
        if (value.empty())
            throw std::invalid_argument("expected a URL");
        launchSettings().url = value;
    } });
    registerLaunchOption({ "--control-socket", "PATH", "where device controls listen (default: $XDG_RUNTIME_DIR/tessivane/control.sock)", [](const std::string& value) {
        // Only a path starting with '/' is accepted; relative and empty paths throw.
        if (value.empty() || value[0] != '/')
            throw std::invalid_argument("expected an absolute path, got \"" + value + "\"");
        launchSettings().controlSocket = value;
    } });
}

}
