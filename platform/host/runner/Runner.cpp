#include "Runner.h"

#include "RunnerOptions.h"

#include "host/AppDelegate.h"

#include "dispatch/RunLoop.h"
#include "foundation/Console.h"
#include "foundation/IntegerConversion.h"
#include "ui/Application.h"
#include "ui/Screen.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace host::runner {

namespace {

struct Screenshot {
    double seconds;
    std::string path;
};

struct Settings {
    double timeoutSeconds { 0 };
    std::vector<std::string> includes;
    std::vector<Screenshot> screenshots;
    bool help { false };
};

Settings& settings()
{
    static Settings s;
    return s;
}

double parseSeconds(const std::string& text)
{
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0)
        throw std::invalid_argument("expected a number of seconds, got \"" + text + "\"");
    return seconds;
}

dispatch::Clock::duration toDuration(double seconds)
{
    return std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(seconds));
}

void registerBuiltInOptions()
{
    registerOption({ "--timeout", "SECONDS", "end the script with a failure (exit 124) after this time", [](const std::string& value) {
        double seconds = parseSeconds(value);
        if (seconds <= 0)
            throw std::invalid_argument("expected a positive number of seconds, got \"" + value + "\"");
        settings().timeoutSeconds = seconds;
    } });
    registerOption({ "--include", "FILE", "run FILE before the script, in the same global scope (repeatable)", [](const std::string& value) {
        settings().includes.push_back(value);
    } });
    registerOption({ "--screen", "WxH[@SCALE]", "the screen's size in points and its scale (default 390x844@2)", [](const std::string& value) {
        ui::ScreenDesc desc = ui::Screen::main().description();
        double width = 0, height = 0, scale = desc.scale;
        char x = 0, at = 0;
        std::istringstream in(value);
        in >> width >> x >> height;
        if (in && in.peek() == '@')
            in >> at >> scale;
        if (!in || x != 'x' || in.peek() != EOF)
            throw std::invalid_argument("expected WIDTHxHEIGHT or WIDTHxHEIGHT@SCALE, got \"" + value + "\"");
        desc.size = { width, height };
        desc.scale = scale;
        ui::Screen::main().configure(desc);
    } });
    registerOption({ "--screenshot", "SECONDS:PATH", "save what the screen shows as PNG after SECONDS (repeatable)", [](const std::string& value) {
        auto colon = value.find(':');
        if (colon == std::string::npos || colon + 1 == value.size())
            throw std::invalid_argument("expected SECONDS:PATH, got \"" + value + "\"");
        settings().screenshots.push_back({ parseSeconds(value.substr(0, colon)), value.substr(colon + 1) });
    } });
    registerOption({ "--help", "", "show this text", [](const std::string&) { settings().help = true; } });
}

[[noreturn]] void exitProcess(int code)
{
    // Without static destructors: the engine and worker threads still run.
    std::cout.flush();
    std::_Exit(code);
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The host's base delegate, with the script to run and the runner's globals.
class RunnerDelegate : public AppDelegate {
public:
    RunnerDelegate(std::filesystem::path script, std::vector<std::pair<std::string, std::string>> includes)
        : m_script(std::move(script))
        , m_includes(std::move(includes))
    {
        setModuleName("main");
    }

    std::optional<foundation::URL> bundleURL() const override { return foundation::URL::fileURL(m_script.string()); }

protected:
    void configureHost(HostDescription& description) override
    {
        description.onError = [](const ScriptError& error) {
            foundation::printDiagnostic(error.report());
            exitProcess(1);
        };
        description.prepareRuntime = [includes = m_includes](Runtime& runtime) {
            runtime.setProperty(runtime.global(), "__exit", runtime.makeFunction("__exit", [](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
                double code = args.empty() ? 0 : JSValueToNumber(context, args[0], nullptr);
                exitProcess(foundation::exactInteger<int>(std::trunc(code)).value_or(1));
            }));
            for (auto& [source, path] : includes) {
                if (!runtime.evaluate(source, path))
                    return;
            }
        };
    }

private:
    std::filesystem::path m_script;
    std::vector<std::pair<std::string, std::string>> m_includes;
};

}

int runnerMain(int argc, char** argv)
{
    registerBuiltInOptions();
    std::string program = std::filesystem::path(argc > 0 ? argv[0] : "tessivane-host").filename();
    std::vector<std::string> positional;
    try {
        positional = parseArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    } catch (const std::invalid_argument& error) {
        std::cerr << program << ": " << error.what() << "\n" << usage(program);
        return 2;
    }
    if (settings().help) {
        std::cout << usage(program);
        return 0;
    }
    if (positional.size() != 1) {
        std::cerr << program << ": expected one script\n" << usage(program);
        return 2;
    }
    std::filesystem::path script = std::filesystem::absolute(positional[0]);
    std::vector<std::pair<std::string, std::string>> includes;
    for (auto& path : settings().includes) {
        auto file = std::filesystem::absolute(path);
        auto text = readFile(file);
        if (!text) {
            std::cerr << program << ": cannot read " << path << "\n";
            return 2;
        }
        includes.emplace_back(*text, file.string());
    }
    if (!readFile(script)) {
        std::cerr << program << ": cannot read " << positional[0] << "\n";
        return 2;
    }

    auto& loop = dispatch::RunLoop::main();
    if (settings().timeoutSeconds > 0) {
        double seconds = settings().timeoutSeconds;
        loop.postAt(dispatch::Clock::now() + toDuration(seconds), [seconds, program] {
            std::ostringstream message;
            message << program << ": the script did not finish within " << seconds << " s (--timeout)";
            foundation::printDiagnostic(message.str());
            exitProcess(124);
        });
    }
    for (auto& shot : settings().screenshots) {
        loop.postAt(dispatch::Clock::now() + toDuration(shot.seconds), [shot, program] {
            try {
                ui::Screen::main().saveScreenshotPNG(shot.path);
            } catch (const std::exception& error) {
                foundation::printDiagnostic(program + ": screenshot " + shot.path + " failed: " + error.what());
            }
        });
    }
    return ui::applicationMain(argc, argv, [&] { return std::make_shared<RunnerDelegate>(script, std::move(includes)); });
}

}
