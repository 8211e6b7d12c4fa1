// The application main loop of an app process, started by delegate class
// name: command line, desktop window or headless, device controls.

#include "Application.h"
#include "DesktopWindow.h"
#include "DeviceControls.h"
#include "LaunchOptions.h"
#include "Screen.h"

#include "dispatch/RunLoop.h"
#include "foundation/ClassRegistry.h"
#include "foundation/Console.h"
#include "foundation/StartupTrace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace ui {

namespace {

// Converts fractional seconds to the run loop's clock, e.g. 2.5 becomes 2.5 s in clock ticks;
// duration_cast rounds toward zero.
dispatch::Clock::duration toDuration(double seconds)
{
    return std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(seconds));
}

}

int applicationMain(int argc, char** argv, const char* principalClassName, const std::string& delegateClassName)
{
    foundation::markStartup("main");
    // The bare file name used in every message, e.g. "/usr/local/bin/viewer" gives "viewer"; with
    // no argv[0] it falls back to "app".
    std::string program = std::filesystem::path(argc > 0 ? argv[0] : "app").filename();
    // The app's options are registered before the arguments are parsed, so the parser knows them.
    registerAppLaunchOptions();
    auto usage = [&] {
        return launchUsage(program, "[OPTIONS]",
            "Runs the app: its JavaScript application from main.jsbundle beside the executable,\n"
            "in a desktop window when a display is present, headless otherwise.\n");
    };
    std::vector<std::string> positional;
    try {
        // argv[0] is the program, not an option, so parsing starts after it; an unknown option
        // throws std::invalid_argument and ends with code 2 and the usage.
        positional = parseLaunchArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    } catch (const std::invalid_argument& error) {
        std::cerr << program << ": " << error.what() << "\n" << usage();
        return 2;
    }
    LaunchSettings& settings = launchSettings();
    if (settings.help) {
        std::cout << usage();
        return 0;
    }
    if (!positional.empty()) {
        std::cerr << program << ": unexpected argument \"" << positional[0] << "\"\n" << usage();
        return 2;
    }
    // Only a null or empty principal class name is accepted, since no class but the default
    // exists.
    if (principalClassName && *principalClassName) {
        std::cerr << program << ": no application class \"" << principalClassName << "\"; only the default one exists\n";
        return 2;
    }
    auto& registry = foundation::ClassRegistry::shared();
    // Both the class and its launch method must be registered, as registerApplicationDelegateClass
    // does; checking here gives a message and code 2 instead of a failure inside the loop.
    if (!registry.hasClass(delegateClassName) || !registry.respondsTo(delegateClassName, ApplicationDelegateLaunchSelector)) {
        std::cerr << program << ": no application delegate class \"" << delegateClassName << "\"\n";
        return 2;
    }

    foundation::Object launchOptions;
    if (settings.url)
        launchOptions.set(ApplicationLaunchOptionsURLKey, *settings.url);

    std::unique_ptr<DeviceControlServer> controls;
    std::unique_ptr<DesktopWindow> desktopWindow;

    std::string problem;
    // Device controls that fail to start are reported, but the app still runs.
    controls = DeviceControlServer::start(settings.controlSocket.value_or(defaultDeviceControlSocketPath()), &problem);
    if (!controls)
        foundation::printDiagnostic(program + ": device controls are off: " + problem);

    if (!settings.headless && DesktopWindow::displayAvailable()) {
        desktopWindow = DesktopWindow::open({ program, 60 }, &problem);
        if (!desktopWindow)
            foundation::printDiagnostic(program + ": running headless: " + problem);
        // Marked whenever a window was tried, also when it fell back to headless.
        foundation::markStartup("window");
    }

    auto& loop = dispatch::RunLoop::main();
    // Deadlines are set from now, before the loop runs, so the timeout also counts the time spent
    // launching; a timeout of zero or less means none.
    if (settings.timeoutSeconds > 0) {
        double seconds = settings.timeoutSeconds;
        loop.postAt(dispatch::Clock::now() + toDuration(seconds), [seconds, program] {
            std::ostringstream message;
            message << program << ": ending after " << seconds << " s (--timeout)";
            foundation::printDiagnostic(message.str());
            Application::shared().stop(0);
        });
    }
    // Each screenshot is a one-off task at its own offset; a failure is printed and the app keeps
    // running.
    for (auto& shot : settings.screenshots) {
        loop.postAt(dispatch::Clock::now() + toDuration(shot.seconds), [shot, program] {
            try {
                Screen::main().saveScreenshotPNG(shot.path);
            } catch (const std::exception& error) {
                foundation::printDiagnostic(program + ": screenshot " + shot.path + " failed: " + error.what());
            }
        });
    }

    int code = applicationMain(argc, argv, [&] {
        return std::static_pointer_cast<ApplicationDelegate>(registry.create(delegateClassName));
    }, launchOptions);
    // Runs only after the inner applicationMain has released the delegate and joined the threads
    // let go.
    controls.reset(); // removes the socket
    desktopWindow.reset();
    std::cout.flush();
    return code;
}

}
