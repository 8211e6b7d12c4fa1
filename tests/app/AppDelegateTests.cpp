// The app's delegate at launch (the overlay window above the host's window)
// and the order in which it forwards links, activities and notifications.

#include "AppDelegate.h"
#include "PassthroughWindow.h"

#include "dispatch/RunLoop.h"
#include "foundation/ClassRegistry.h"
#include "foundation/NotificationCenter.h"
#include "framework/AppDelegateSubscriber.h"
#include "ui/Screen.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The framework's subscriber stands in for whatever the base delegate
// handles; it records what reached it and when.
struct Recorder : framework::AppDelegateSubscriber {
    bool handlesLinks = false;
    bool handlesActivities = false;
    int linksSeen = 0;
    int activitiesSeen = 0;
    // Stays -1 until an activity arrives; then it holds how many linking posts had already
    // happened at that moment, so a value of 1 shows the linking manager ran before the base.
    int linkingPostsWhenActivityArrived = -1;
    std::vector<uint8_t> token;
    std::optional<foundation::Error> error;
    foundation::Object userInfo;
    // Set in SetUpTestSuite to read the fixture's static counter, because the recorder has no
    // other way to reach it.
    std::function<int()> linkingPosts;

    bool openURL(ui::Application&, const foundation::URL&, const foundation::Object&) override
    {
        ++linksSeen;
        return handlesLinks;
    }
    bool continueUserActivity(ui::Application&, const ui::UserActivity&, const ui::RestorationHandler&) override
    {
        ++activitiesSeen;
        // Sampled at arrival rather than after the call returns; only a reading taken here can
        // tell whether the post came first.
        linkingPostsWhenActivityArrived = linkingPosts();
        return handlesActivities;
    }
    void didRegisterForRemoteNotifications(ui::Application&, const std::vector<uint8_t>& deviceToken) override { token = deviceToken; }
    void didFailToRegisterForRemoteNotifications(ui::Application&, const foundation::Error& e) override { error = e; }
    void didReceiveRemoteNotification(ui::Application&, const foundation::Object& info, ui::FetchCompletionHandler completion) override
    {
        userInfo = info;
        // Answers NewData so the test can check that the result given to the completion handler
        // passes back through the delegate.
        completion(ui::BackgroundFetchResult::NewData);
    }
};

class AppDelegateTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The expected overlay frame and window sizes below depend on this 390x844 screen at scale
        // 2. It is configured before the delegate launches.
        ui::Screen::main().configure({ { 390, 844 }, 2 });
        recorder = std::make_shared<Recorder>();
        recorder->linkingPosts = [] { return linkingPosts; };
        // The subscriber and the notification observer are both in place before the delegate is
        // created and launched, so nothing during launch goes unrecorded.
        framework::addAppDelegateSubscriber(recorder);
        // What the linking manager hands to JavaScript, counted.
        foundation::NotificationCenter::defaultCenter().addObserver("HostOpenURLNotification", [](const foundation::Notification&) { ++linkingPosts; });
        // Built by class name through the registry, then used through the application delegate
        // interface, as the framework would use it.
        delegate = std::static_pointer_cast<ui::ApplicationDelegate>(foundation::ClassRegistry::shared().create("AppDelegate"));
        ASSERT_TRUE(delegate);
        // Launch runs once for the whole suite, so every test shares the same windows, delegate
        // and recorder.
        ASSERT_TRUE(delegate->didFinishLaunching(ui::Application::shared(), {}));
    }

    AppDelegate& app() { return static_cast<AppDelegate&>(*delegate); }
    // Resets only the counters and handler flags. The token, error and userInfo keep their values
    // from earlier tests.
    void SetUp() override
    {
        linkingPosts = 0;
        recorder->linksSeen = recorder->activitiesSeen = 0;
        recorder->handlesLinks = recorder->handlesActivities = false;
    }

    // Static so the suite-wide setup and the captureless lambdas can reach them without a fixture
    // instance.
    static inline std::shared_ptr<Recorder> recorder;
    static inline std::shared_ptr<ui::ApplicationDelegate> delegate;
    static inline int linkingPosts = 0;
};

}

TEST_F(AppDelegateTest, TheOverlayWindowStandsAboveTheHostsWindowFromTheMiddleDown)
{
    auto overlay = app().secondWindow();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(std::dynamic_pointer_cast<PassthroughWindow>(overlay));
    // Compared against the 390x844 screen set up in SetUpTestSuite.
    EXPECT_EQ(overlay->frame(), (ui::Rect { 0, 397, 390, 844 }));
    // One level above alert, so it stays over the host's window even when an alert is shown.
    EXPECT_EQ(overlay->windowLevel(), ui::WindowLevel::alert + 1);
    EXPECT_FALSE(overlay->isHidden());
    // Not opaque, so the host's content below stays visible through the overlay.
    EXPECT_FALSE(overlay->isOpaque());
    EXPECT_EQ(app().moduleName(), "main");
    EXPECT_TRUE(app().initialProperties().empty());

    // The host's launch ran after: its window is key, below the overlay.
    auto hostWindow = app().window();
    ASSERT_TRUE(hostWindow);
    EXPECT_EQ(ui::Screen::main().keyWindow(), hostWindow);
    auto windows = ui::Screen::main().windows();
    ASSERT_GE(windows.size(), 2u);
    // Last in the screen's list means topmost, even though the host's window was made key after
    // the overlay was created.
    EXPECT_EQ(windows.back(), overlay);
    // The root view check only applies in builds where that class is registered.
    if (foundation::ClassRegistry::shared().hasClass("HUDViewInterface")) {
        ASSERT_TRUE(overlay->rootViewController());
        EXPECT_EQ(overlay->rootViewController()->view()->backgroundColor(), ui::Color::clear());
    }
}

TEST_F(AppDelegateTest, EveryTouchOnTheOverlayReachesTheHostsWindow)
{
    auto overlay = app().secondWindow();
    auto hostWindow = app().window();
    // Layout runs first so that hit testing uses current frames.
    ui::Screen::main().layoutIfNeeded();
    // The rows run from just below the overlay's top (397) to the last row (843). The columns run
    // from 0 to 389, so edges and middles are both covered.
    for (double y : { 398.0, 420.0, 500.0, 600.0, 700.0, 843.0 }) {
        for (double x : { 0.0, 100.0, 195.0, 300.0, 389.0 }) {
            ui::Point point { x, y };
            auto hit = ui::Screen::main().hitTest(point);
            ASSERT_TRUE(hit) << x << "," << y;
            EXPECT_TRUE(hit->isDescendantOf(*hostWindow)) << x << "," << y;
            // Each Began is paired with an Ended, so no touch is left open into the next point.
            auto touched = ui::Screen::main().sendTouch(ui::TouchPhase::Began, point);
            EXPECT_TRUE(touched && touched->isDescendantOf(*hostWindow));
            EXPECT_FALSE(touched && touched->isDescendantOf(*overlay));
            ui::Screen::main().sendTouch(ui::TouchPhase::Ended, point);
        }
    }
}

TEST_F(AppDelegateTest, ALinkTheBaseHandlesNeverReachesTheLinkingManager)
{
    // The parse of this fixed literal is expected to succeed, and its result is dereferenced
    // directly.
    auto link = *foundation::URL::parse("tessivane://export");
    recorder->handlesLinks = true;
    EXPECT_TRUE(app().openURL(ui::Application::shared(), link, {}));
    EXPECT_EQ(recorder->linksSeen, 1);
    // When the base handles the link, the result is true and no notification is posted.
    EXPECT_EQ(linkingPosts, 0);

    // Not handled: the linking manager's answer (yes) is the result.
    recorder->handlesLinks = false;
    // The true result now comes from the linking manager, since the base answered no.
    EXPECT_TRUE(app().openURL(ui::Application::shared(), link, {}));
    EXPECT_EQ(recorder->linksSeen, 2);
    EXPECT_EQ(linkingPosts, 1);
}

TEST_F(AppDelegateTest, AUserActivityReachesTheLinkingManagerThenTheBase)
{
    ui::UserActivity activity { ui::UserActivity::BrowsingWebType, foundation::URL::parse("https://example.com/page") };
    // Runs the base's no and yes answers in turn. SetUp is called by hand so each pass starts from
    // zero.
    for (bool handled : { false, true }) {
        SetUp();
        recorder->handlesActivities = handled;
        // The linking manager answers yes either way.
        EXPECT_TRUE(app().continueUserActivity(ui::Application::shared(), activity, {}));
        EXPECT_EQ(linkingPosts, 1);
        EXPECT_EQ(recorder->activitiesSeen, 1);
        EXPECT_EQ(recorder->linkingPostsWhenActivityArrived, 1) << "the linking manager comes first";
    }
}

TEST_F(AppDelegateTest, RemoteNotificationCallbacksReachTheBaseUnchanged)
{
    auto& application = ui::Application::shared();
    app().didRegisterForRemoteNotifications(application, { 0xde, 0xad, 0x00, 0xff });
    // The bytes, including the zero byte, must arrive unchanged and in order.
    EXPECT_EQ(recorder->token, (std::vector<uint8_t> { 0xde, 0xad, 0x00, 0xff }));

    auto error = foundation::Error::make("test.domain", 7, "no network");
    app().didFailToRegisterForRemoteNotifications(application, error);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain(), "test.domain");
    EXPECT_EQ(recorder->error->code(), 7);
    EXPECT_EQ(recorder->error->localizedDescription(), "no network");

    std::optional<ui::BackgroundFetchResult> answer;
    foundation::Object info { { "aps", foundation::Object { { "alert", "hello" } } }, { "n", 3 } };
    app().didReceiveRemoteNotification(application, info, [&](ui::BackgroundFetchResult r) { answer = r; });
    EXPECT_EQ(recorder->userInfo, info);
    EXPECT_EQ(answer, ui::BackgroundFetchResult::NewData);
    // Notification callbacks never post a link to JavaScript.
    EXPECT_EQ(linkingPosts, 0);
}

TEST_F(AppDelegateTest, TheScriptIsMainDotJsbundleInTheMainBundleOrNone)
{
    // The test's own folder holds no main.jsbundle.
    EXPECT_FALSE(app().bundleURL());
    EXPECT_FALSE(app().sourceURLForBridge());
}
