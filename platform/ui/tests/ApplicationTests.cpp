// applicationMain runs once per process, so this file has a binary of its own.

#include "ui/Application.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include "dispatch/Queue.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ui;

namespace {

// Logs each callback as a string so the test can check their order and contents; it also holds the
// launch window, so the application's release of the delegate shows up in use_count.
class Delegate : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    std::shared_ptr<Window> window;

    bool didFinishLaunching(Application& app, const foundation::Object& options) override
    {
        calls.push_back(std::string("launch ") + (dispatch::isMainThread() ? "main" : "other") + " " + options.find("k")->describe());
        window = std::make_shared<Window>(Screen::main().bounds());
        window->makeKeyAndVisible();
        // Outside events arrive through the application, on the main thread.
        dispatch::mainQueue()->async([&app] {
            app.openURL(*foundation::URL::parse("tessivane://open"));
            app.continueUserActivity({ UserActivity::BrowsingWebType, std::nullopt });
            app.receivedRemoteNotification({}, [&app](BackgroundFetchResult r) { app.stop(r == BackgroundFetchResult::NoData ? 7 : 1); });
        });
        return true;
    }
    bool openURL(Application&, const foundation::URL& url, const foundation::Object&) override
    {
        calls.push_back("open " + url.absoluteString());
        return true;
    }
    bool continueUserActivity(Application&, const UserActivity& a, RestorationHandler) override
    {
        calls.push_back("activity " + a.activityType);
        return false;
    }
};

}

TEST(Application, LaunchesInTheFirstTurnAndRunsUntilStopped)
{
    auto delegate = std::make_shared<Delegate>();
    char name[] = "app";
    char* argv[] = { name, nullptr };
    // The options {k: 1} reach didFinishLaunching, which describes the value of k as 1 in its log.
    int code = applicationMain(1, argv, [&] { return delegate; }, foundation::Object { { "k", 1 } });
    EXPECT_EQ(code, 7) << "the default notification handler completes with no data";
    EXPECT_EQ(delegate->calls, (std::vector<std::string> { "launch main 1", "open tessivane://open", "activity browsing-web" }));
    EXPECT_EQ(Application::shared().arguments(), (std::vector<std::string> { "app" }));
    EXPECT_EQ(Application::shared().keyWindow(), nullptr) << "the key window goes as the application ends";
    EXPECT_EQ(Application::shared().delegate(), nullptr) << "and so does the delegate, with what it holds";
    // Only the test's own pointer is left: the application no longer holds the delegate.
    EXPECT_EQ(delegate.use_count(), 1);
    EXPECT_THROW(applicationMain(1, argv, [&] { return delegate; }), std::logic_error) << "once per process";

    // The once-per-process rule holds from another thread as well.
    std::thread other([&] { EXPECT_THROW(applicationMain(1, argv, [&] { return delegate; }), std::logic_error); });
    other.join();
}
