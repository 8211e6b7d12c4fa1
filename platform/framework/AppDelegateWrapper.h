#pragma once
// The framework's application-delegate wrapper: the host's delegate base,
// whose callbacks also reach the framework's subscribers. An app's delegate
// derives from it and calls its handlers as its base's. Main thread.

#include "AppDelegateSubscriber.h"

#include "host/AppDelegate.h"

namespace framework {

class AppDelegateWrapper : public host::AppDelegate {
public:
    // The subscribers first, then the host's launch; yes when either says yes.
    bool didFinishLaunching(ui::Application& application, const foundation::Object& launchOptions) override;
    // Yes as soon as a subscriber handles the link; later ones are not asked.
    bool openURL(ui::Application& application, const foundation::URL& url, const foundation::Object& options) override;
    // Every subscriber is asked; yes when any handled it.
    bool continueUserActivity(ui::Application& application, const ui::UserActivity& activity, ui::RestorationHandler restorationHandler) override;
    void didRegisterForRemoteNotifications(ui::Application& application, const std::vector<uint8_t>& deviceToken) override;
    void didFailToRegisterForRemoteNotifications(ui::Application& application, const foundation::Error& error) override;
    // `completion` runs once, after every subscriber answered: failed when
    // any failed, else new data when any had some, else no data.
    void didReceiveRemoteNotification(ui::Application& application, const foundation::Object& userInfo, ui::FetchCompletionHandler completion) override;
};

}
