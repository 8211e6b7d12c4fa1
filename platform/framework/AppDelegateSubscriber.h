#pragma once
// Something that wants the application's callbacks without being the
// application delegate. The framework's delegate wrapper passes every
// callback to each subscriber, in the order they were added. Main thread;
// the defaults handle nothing.

#include "ui/Application.h"

#include <memory>
#include <vector>

namespace framework {

class AppDelegateSubscriber {
public:
    virtual ~AppDelegateSubscriber() = default;
    virtual bool didFinishLaunching(ui::Application& application, const foundation::Object& launchOptions) { return false; }
    virtual bool openURL(ui::Application& application, const foundation::URL& url, const foundation::Object& options) { return false; }
    virtual bool continueUserActivity(ui::Application& application, const ui::UserActivity& activity, const ui::RestorationHandler& restorationHandler) { return false; }
    virtual void didRegisterForRemoteNotifications(ui::Application& application, const std::vector<uint8_t>& deviceToken) { }
    virtual void didFailToRegisterForRemoteNotifications(ui::Application& application, const foundation::Error& error) { }
    // Calls `completion` exactly once.
    virtual void didReceiveRemoteNotification(ui::Application& application, const foundation::Object& userInfo, ui::FetchCompletionHandler completion)
    {
        completion(ui::BackgroundFetchResult::NoData);
    }
};

// Load time, or the main thread before launch.
void addAppDelegateSubscriber(std::shared_ptr<AppDelegateSubscriber> subscriber);
std::vector<std::shared_ptr<AppDelegateSubscriber>> appDelegateSubscribers();

}
