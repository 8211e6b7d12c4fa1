/*
 * Keeps the one process-wide Application and forwards outside events to its delegate, answering
 * for the delegate when there is none. applicationMain fills in the arguments and the delegate,
 * posts didFinishLaunching into the first turn of the main run loop and runs the loop. Once the
 * loop returns, it lets go of the key window and the delegate, joins the threads let go meanwhile
 * and returns the exit code that stop stored.
 */
#include "Application.h"

#include "Screen.h"
#include "UpdateCycle.h"
#include "Window.h"

#include "dispatch/RunLoop.h"
#include "dispatch/ThreadReaper.h"

#include <stdexcept>

namespace ui {

Application& Application::shared()
{
    static Application* application = new Application; // lives for the process
    return *application;
}

std::shared_ptr<Window> Application::keyWindow() const
{
    return Screen::main().keyWindow();
}

bool Application::openURL(const foundation::URL& url, const foundation::Object& options)
{
    // Without a delegate the link counts as not handled.
    return m_delegate && m_delegate->openURL(*this, url, options);
}

bool Application::continueUserActivity(const UserActivity& activity, RestorationHandler restorationHandler)
{
    return m_delegate && m_delegate->continueUserActivity(*this, activity, std::move(restorationHandler));
}

void Application::registeredForRemoteNotifications(const std::vector<uint8_t>& deviceToken)
{
    if (m_delegate)
        m_delegate->didRegisterForRemoteNotifications(*this, deviceToken);
}

void Application::failedToRegisterForRemoteNotifications(const foundation::Error& error)
{
    if (m_delegate)
        m_delegate->didFailToRegisterForRemoteNotifications(*this, error);
}

void Application::receivedRemoteNotification(const foundation::Object& userInfo, FetchCompletionHandler completion)
{
    // With no delegate the completion still gets NoData, so whoever waits on it is answered.
    if (m_delegate)
        m_delegate->didReceiveRemoteNotification(*this, userInfo, std::move(completion));
    else if (completion)
        completion(BackgroundFetchResult::NoData);
}

void Application::finishRunning()
{
    // What the delegate started ends with it: its windows, host and modules.
    Screen::main().setKeyWindow(nullptr);
    m_delegate.reset();
}

void Application::stop(int exitCode)
{
    m_exitCode = exitCode;
    // The code is stored before the loop is told to stop, so applicationMain reads it after run
    // returns.
    dispatch::RunLoop::main().stop();
}

int applicationMain(int argc, char** argv, const DelegateFactory& makeDelegate, const foundation::Object& launchOptions)
{
    if (!dispatch::isMainThread())
        throw std::logic_error("applicationMain must run on the main thread");
    Application& app = Application::shared();
    // m_launched is never cleared, so a second call throws even after the first one has returned.
    if (app.m_running || app.m_launched)
        throw std::logic_error("applicationMain runs once per process");
    for (int i = 0; i < argc; ++i)
        app.m_arguments.emplace_back(argv[i]);
    app.m_delegate = makeDelegate ? makeDelegate() : nullptr;
    if (!app.m_delegate)
        throw std::logic_error("applicationMain needs a delegate");
    app.m_running = true;
    app.m_launched = true;
    UpdateCycle::main(); // start per-turn updates before the first turn
    // Posting rather than calling puts didFinishLaunching inside the first loop turn, after the
    // update cycle exists.
    dispatch::RunLoop::main().post([&app, launchOptions] { app.m_delegate->didFinishLaunching(app, launchOptions); });
    dispatch::RunLoop::main().run();
    app.m_running = false;
    app.finishRunning();
    dispatch::joinThreadsLetGo();
    return app.m_exitCode;
}

}
