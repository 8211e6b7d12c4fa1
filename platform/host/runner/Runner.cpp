#include "Runner.h"

#include "RunnerOptions.h"

#include "host/Host.h"

#include "dispatch/RunLoop.h"
#include "foundation/Console.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace host::runner {

namespace {

struct Settings {
    double timeoutSeconds { 0 };
    std::vector<std::string> includes;
    bool help { false };
};

Settings& settings()
{
    static Settings s;
    return s;
}

void registerBuiltInOptions()
{
    registerOption({ "--timeout", "SECONDS", "end the script with a failure (exit 124) after this time", [](const std::string& value) {
        char* end = nullptr;
        double seconds = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
            throw std::invalid_argument("expected a positive number of seconds, got \"" + value + "\"");
        settings().timeoutSeconds = seconds;
    } });
    registerOption({ "--include", "FILE", "run FILE before the script, in the same global scope (repeatable)", [](const std::string& value) {
        settings().includes.push_back(value);
    } });
    registerOption({ "--help", "", "show this text", [](const std::string&) { settings().help = true; } });
}

[[noreturn]] void exitProcess(int code)
{
    // Without static destructors: engine and worker threads are still running.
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
    std::vector<std::pair<std::string, std::string>> sources;
    for (auto& path : settings().includes) {
        auto file = std::filesystem::absolute(path);
        auto text = readFile(file);
        if (!text) {
            std::cerr << program << ": cannot read " << path << "\n";
            return 2;
        }
        sources.emplace_back(*text, file.string());
    }
    if (!readFile(script)) {
        std::cerr << program << ": cannot read " << positional[0] << "\n";
        return 2;
    }

    if (settings().timeoutSeconds > 0) {
        double seconds = settings().timeoutSeconds;
        dispatch::RunLoop::main().postAt(dispatch::Clock::now() + std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(seconds)), [seconds, program] {
            std::ostringstream message;
            message << program << ": the script did not finish within " << seconds << " s (--timeout)";
            foundation::printDiagnostic(message.str());
            exitProcess(124);
        });
    }

    HostDescription description;
    description.bundleURL = foundation::URL::fileURL(script.string());
    description.moduleName = "main";
    description.onError = [](const ScriptError& error) {
        foundation::printDiagnostic(error.report());
        exitProcess(1);
    };
    description.prepareRuntime = [includes = std::move(sources)](Runtime& runtime) {
        runtime.setProperty(runtime.global(), "__exit", runtime.makeFunction("__exit", [](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
            double code = args.empty() ? 0 : JSValueToNumber(context, args[0], nullptr);
            exitProcess(std::isfinite(code) ? static_cast<int>(code) : 1);
        }));
        for (auto& [source, path] : includes) {
            if (!runtime.evaluate(source, path))
                return;
        }
    };
    auto host = Host::start(std::move(description));
    dispatch::RunLoop::main().run();
    return 0;
}

}
