// The delegate wrapper hands the application's callbacks to its subscribers.

#include "framework/AppDelegateWrapper.h"

#include "dispatch/RunLoop.h"

#include <gtest/gtest.h>

using namespace framework;

namespace {

// Recorder logs each callback as "name: what" into the shared log. Its bool callbacks return
// `handles`, which the test flips to stop the chain.
struct Recorder : AppDelegateSubscriber {
    std::string name;
    std::vector<std::string>* log;
    bool handles;
    ui::BackgroundFetchResult fetchResult { ui::BackgroundFetchResult::NoData };
    // The completion is held so the test decides when each subscriber answers, and with what
    // result.
    ui::FetchCompletionHandler pendingCompletion;

    Recorder(std::string n, std::vector<std::string>* l, bool h) : name(std::move(n)), log(l), handles(h) { }

    bool didFinishLaunching(ui::Application&, const foundation::Object&) override { return record("launch"); }
    bool openURL(ui::Application&, const foundation::URL& url, const foundation::Object&) override { return record("open " + url.absoluteString()); }
    bool continueUserActivity(ui::Application&, const ui::UserActivity& activity, const ui::RestorationHandler&) override { return record("activity " + activity.activityType); }
    void didRegisterForRemoteNotifications(ui::Application&, const std::vector<uint8_t>& token) override { record("token " + std::to_string(token.size())); }
    void didFailToRegisterForRemoteNotifications(ui::Application&, const foundation::Error& error) override { record("token failed " + error.localizedDescription()); }
    void didReceiveRemoteNotification(ui::Application&, const foundation::Object&, ui::FetchCompletionHandler completion) override
    {
        record("notification");
        pendingCompletion = std::move(completion);
    }

    bool record(const std::string& what)
    {
        log->push_back(name + ": " + what);
        // The result matters only to the callbacks that return bool; the void callbacks discard
        // it.
        return handles;
    }
};

}

TEST(AppDelegateWrapper, PassesEveryCallbackToTheSubscribersInOrder)
{
    std::vector<std::string> log;
    auto first = std::make_shared<Recorder>("first", &log, false);
    auto second = std::make_shared<Recorder>("second", &log, true);
    // Registration order is the order in which the wrapper calls the subscribers.
    addAppDelegateSubscriber(first);
    addAppDelegateSubscriber(second);
    auto& app = ui::Application::shared();
    AppDelegateWrapper wrapper;

    // first returns false and second true; both are logged and the wrapper reports true.
    EXPECT_TRUE(wrapper.didFinishLaunching(app, {}));
    // Launching makes the wrapper start a host, which must reach the running state within 5
    // seconds.
    ASSERT_TRUE(wrapper.host());
    EXPECT_TRUE(dispatch::RunLoop::main().runUntil([&] { return wrapper.host()->isRunning(); }, std::chrono::seconds(5)));
    // In this first round first returns false, so the link is also passed to second.
    EXPECT_TRUE(wrapper.openURL(app, *foundation::URL::parse("tessivane://a"), {}));
    EXPECT_TRUE(wrapper.continueUserActivity(app, { ui::UserActivity::BrowsingWebType, std::nullopt }, {}));
    // A 3-byte token makes each Recorder log "token 3".
    wrapper.didRegisterForRemoteNotifications(app, { 1, 2, 3 });
    wrapper.didFailToRegisterForRemoteNotifications(app, foundation::Error::make("Push", 1, "no network"));
    EXPECT_EQ(log, (std::vector<std::string> {
                       "first: launch", "second: launch",
                       "first: open tessivane://a", "second: open tessivane://a",
                       "first: activity browsing-web", "second: activity browsing-web",
                       "first: token 3", "second: token 3",
                       "first: token failed no network", "second: token failed no network" }));

    // A link the first subscriber handles never reaches the second.
    log.clear();
    first->handles = true;
    // Once first returns true, the link stops there, and the log shows only first.
    EXPECT_TRUE(wrapper.openURL(app, *foundation::URL::parse("tessivane://b"), {}));
    EXPECT_EQ(log, (std::vector<std::string> { "first: open tessivane://b" }));

    // The completion runs once, after both answered, with the combined result.
    std::vector<ui::BackgroundFetchResult> results;
    // With NewData and NoData the combined result is NewData, and it arrives only after the second
    // answer.
    wrapper.didReceiveRemoteNotification(app, {}, [&](ui::BackgroundFetchResult r) { results.push_back(r); });
    first->pendingCompletion(ui::BackgroundFetchResult::NewData);
    EXPECT_TRUE(results.empty());
    second->pendingCompletion(ui::BackgroundFetchResult::NoData);
    // The completion has already run, so this Failed adds no entry to results.
    second->pendingCompletion(ui::BackgroundFetchResult::Failed); // a second answer is ignored
    EXPECT_EQ(results, (std::vector<ui::BackgroundFetchResult> { ui::BackgroundFetchResult::NewData }));

    wrapper.didReceiveRemoteNotification(app, {}, [&](ui::BackgroundFetchResult r) { results.push_back(r); });
    first->pendingCompletion(ui::BackgroundFetchResult::Failed);
    // With Failed and NewData the combined result is Failed; results now holds two entries, and
    // this checks the last.
    second->pendingCompletion(ui::BackgroundFetchResult::NewData);
    EXPECT_EQ(results.back(), ui::BackgroundFetchResult::Failed);
}
