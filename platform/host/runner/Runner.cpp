/*
 * Parses the runner's command line, reads the include files and the one script, and starts the app
 * with a RunnerDelegate that hands the host the script text. Before the script runs, the delegate
 * installs a global __exit and evaluates the includes in order. Script errors, __exit and the
 * timeout all end the run through exitProcess, which stops the shared application once. Usage
 * errors exit 2, unreadable files or script errors 1, and a timeout 124.
 */
#include "Runner.h"

#include "host/AppDelegate.h"

#include "av/Audio.h"
#include "dispatch/RunLoop.h"
#include "dispatch/ThreadReaper.h"
#include "foundation/Console.h"
#include "foundation/Error.h"
#include "foundation/FileManager.h"
#include "foundation/IntegerConversion.h"
#include "ui/Application.h"
#include "ui/LaunchOptions.h"
#include "ui/Screen.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace host::runner {

namespace {

std::string usage(const std::string& program)
{
    return ui::launchUsage(program, "[OPTIONS] SCRIPT.js",
        "Runs SCRIPT.js as the app's JavaScript with every native module registered;\n"
        "the script ends the process with __exit(code).\n");
}

// The runner's own setting; the platform's are ui::launchSettings().
std::vector<std::string>& includePaths()
{
    // Filled by --include during argument parsing, in command-line order, and read once by
    // runnerMain.
    static std::vector<std::string> list;
    return list;
}

dispatch::Clock::duration toDuration(double seconds)
{
    // Converts fractional seconds to the clock's tick type, so 1.5 becomes 1500 ms of ticks;
    // duration_cast drops any remainder below one tick.
    return std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(seconds));
}

void registerRunnerOptions()
{
    ui::registerStandardLaunchOptions();
    ui::registerLaunchOption({ "--timeout", "SECONDS", "end the script with a failure (exit 124) after this time", [](const std::string& value) {
        double seconds = ui::parseSeconds(value);
        // Zero or less is rejected, so a stored timeoutSeconds above zero is what turns the timer
        // on in runnerMain.
        if (seconds <= 0)
            throw std::invalid_argument("expected a positive number of seconds, got \"" + value + "\"");
        ui::launchSettings().timeoutSeconds = seconds;
    } });
    ui::registerLaunchOption({ "--include", "FILE", "run FILE before the script, in the same global scope (repeatable)", [](const std::string& value) {
        includePaths().push_back(value);
    } });
}

// Any thread: ends the main loop, after which everything the script started
// is stopped and main returns the code. The first code given wins, so that a
// failure reported while the script winds down cannot turn an exit into 0.
void exitProcess(int code)
{
    static std::atomic<bool> ending { false };
    // exchange returns the old value, so only the first caller on any thread sees false and goes
    // on to stop the application.
    if (ending.exchange(true))
        return;
    ui::Application::shared().stop(code);
}

// The text of a script or include, or a line saying why there is none.
std::optional<std::string> readScript(const std::string& path, const std::string& program)
{
    try {
        return foundation::readFileContents(path);
    } catch (const foundation::Error& error) {
        std::cerr << program << ": " << error.localizedDescription() << "\n";
        return std::nullopt;
    }
}

// The host's base delegate, with the script to run and the runner's globals.
class RunnerDelegate : public AppDelegate {
public:
    RunnerDelegate(std::filesystem::path script, std::string source, std::vector<std::pair<std::string, std::string>> includes)
        : m_script(std::move(script))
        , m_source(std::move(source))
        , m_includes(std::move(includes))
    {
        setModuleName("main");
    }

    std::optional<foundation::URL> bundleURL() const override { return foundation::URL::fileURL(m_script.string()); }

protected:
    void configureHost(HostDescription& description) override
    {
        description.requiresApplication = false; // a plain script runs as it is
        description.bundleSource = m_source; // read once: the script may be a pipe
        description.onError = [](const ScriptError& error) {
            foundation::printDiagnostic(error.report());
            exitProcess(1);
        };
        // The includes are captured by copy, and __exit is defined before any include runs, so
        // includes may already call it.
        description.prepareRuntime = [includes = m_includes](Runtime& runtime) {
            runtime.setProperty(runtime.global(), "__exit", runtime.makeFunction("__exit", [](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
                // With no argument the code is 0; otherwise it is truncated, so __exit(2.9) exits
                // 2, while NaN or a value outside int has no exact integer and exits 1.
                double code = args.empty() ? 0 : JSValueToNumber(context, args[0], nullptr);
                exitProcess(foundation::exactInteger<int>(std::trunc(code)).value_or(1));
                return JSValueMakeUndefined(context);
            }));
            for (auto& [source, path] : includes) {
                // A failed include has already been reported, and onError has called
                // exitProcess(1), so the remaining includes are skipped.
                if (!runtime.evaluate(source, path))
                    return;
            }
        };
    }

private:
    std::filesystem::path m_script;
    std::string m_source;
    std::vector<std::pair<std::string, std::string>> m_includes;
};

}

int runnerMain(int argc, char** argv)
{
    registerRunnerOptions();
    std::string program = std::filesystem::path(argc > 0 ? argv[0] : "tessivane-host").filename();
    std::vector<std::string> positional;
    try {
        // Only the arguments after the program name are parsed; an option error prints the message
        // and the usage, then exits 2.
        positional = ui::parseLaunchArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    } catch (const std::invalid_argument& error) {
        std::cerr << program << ": " << error.what() << "\n" << usage(program);
        return 2;
    }
    if (ui::launchSettings().help) {
        std::cout << usage(program);
        return 0;
    }
    if (positional.size() != 1) {
        std::cerr << program << ": expected one script\n" << usage(program);
        return 2;
    }
    // Made absolute here, so bundleURL() and the names in error reports are full paths.
    std::filesystem::path script = std::filesystem::absolute(positional[0]);
    std::vector<std::pair<std::string, std::string>> includes;
    for (auto& path : includePaths()) {
        auto file = std::filesystem::absolute(path);
        // Includes are read before the script, and the first unreadable one ends the run with 1
        // before anything runs.
        auto text = readScript(file, program);
        if (!text)
            return 1;
        includes.emplace_back(*text, file.string());
    }
    auto source = readScript(script, program);
    if (!source)
        return 1;

    auto& loop = dispatch::RunLoop::main();
    if (ui::launchSettings().timeoutSeconds > 0) {
        double seconds = ui::launchSettings().timeoutSeconds;
        // Deadlines are measured from now, before the application starts; if the script exits
        // first, exitProcess ignores the later 124.
        loop.postAt(dispatch::Clock::now() + toDuration(seconds), [seconds, program] {
            std::ostringstream message;
            message << program << ": the script did not finish within " << seconds << " s (--timeout)";
            foundation::printDiagnostic(message.str());
            exitProcess(124);
        });
    }
    for (auto& shot : ui::launchSettings().screenshots) {
        loop.postAt(dispatch::Clock::now() + toDuration(shot.seconds), [shot, program] {
            try {
                ui::Screen::main().saveScreenshotPNG(shot.path);
            } catch (const std::exception& error) {
                foundation::printDiagnostic(program + ": screenshot " + shot.path + " failed: " + error.what());
            }
        });
    }
    // The factory moves the script text and the includes into the delegate, so they are not used
    // here afterwards.
    int code = ui::applicationMain(argc, argv, [&] { return std::make_shared<RunnerDelegate>(script, std::move(*source), std::move(includes)); });
    // The host is gone; engines left playing by the script stop here.
    av::AudioEngine::stopAll();
    dispatch::joinThreadsLetGo();
    return code;
}

}
