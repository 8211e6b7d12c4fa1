/*
 * Relays links that reach the app to JavaScript. The static operations post a notification on the
 * default center carrying the link's absolute string. Each module instance that JavaScript
 * observes listens for that notification and re-sends its userInfo as a "url" event. getInitialURL
 * reads the link out of the host's launch options.
 */
#include "LinkingManager.h"

#include "Host.h"

namespace host {

// Posted on the main thread with the link's absolute string under "url".
static constexpr const char* openURLNotification = "HostOpenURLNotification";

bool LinkingManager::openURL(ui::Application&, const foundation::URL& url, const foundation::Object&)
{
    foundation::NotificationCenter::defaultCenter().post(openURLNotification, { { "url", url.absoluteString() } });
    return true;
}

bool LinkingManager::continueUserActivity(ui::Application&, const ui::UserActivity& activity, const ui::RestorationHandler&)
{
    // Only web-browsing activities that carry a page URL are relayed. Any other activity is still
    // answered yes.
    if (activity.activityType == ui::UserActivity::BrowsingWebType && activity.webpageURL)
        foundation::NotificationCenter::defaultCenter().post(openURLNotification, { { "url", activity.webpageURL->absoluteString() } });
    return true;
}

void LinkingManager::getInitialURL(PromiseResolveBlock resolve, PromiseRejectBlock)
{
    auto host = this->host();
    // Without a live host the answer is null, as it is for a launch-options entry that is not a
    // string.
    const foundation::Value* url = host ? host->description().launchOptions.find(ui::ApplicationLaunchOptionsURLKey) : nullptr;
    resolve(url && url->isString() ? *url : foundation::Value(nullptr));
}

void LinkingManager::startObserving()
{
    // The observer holds only a weak reference, so it does not keep the module alive; after the
    // module is gone it does nothing.
    std::weak_ptr<BridgeModule> weak = weak_from_this();
    m_observer = foundation::NotificationCenter::defaultCenter().addObserver(openURLNotification, [weak](const foundation::Notification& notification) {
        if (auto self = std::static_pointer_cast<LinkingManager>(weak.lock()))
            self->sendEvent("url", notification.userInfo);
    });
}

void LinkingManager::stopObserving()
{
    if (m_observer)
        foundation::NotificationCenter::defaultCenter().removeObserver(*m_observer);
    // The reset makes a second call, such as the one from the destructor after an explicit stop,
    // do nothing.
    m_observer.reset();
}

LinkingManager::~LinkingManager()
{
    stopObserving();
}

}
