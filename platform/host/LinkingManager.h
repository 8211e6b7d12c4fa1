#pragma once
// The linking manager: hands links that reach the app (opened URLs, web
// pages continued as user activities) to the JavaScript `Linking` listeners
// as "url" events, and answers yes; the link the app was launched with is
// JavaScript's to ask for. Its class operations are what an
// application delegate forwards to; the module of the same name, made at each
// host start, relays them while JavaScript listens.

#include "EventEmitter.h"

#include "foundation/NotificationCenter.h"
#include "ui/Application.h"

namespace host {

class LinkingManager : public EventEmitter {
public:
    // Main thread. Both always answer yes.
    static bool openURL(ui::Application& application, const foundation::URL& url, const foundation::Object& options);
    static bool continueUserActivity(ui::Application& application, const ui::UserActivity& activity, const ui::RestorationHandler& restorationHandler);

    static std::vector<MethodRecord> exportedMethods()
    {
        return { exportMethod("getInitialURL:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &LinkingManager::getInitialURL) };
    }
    // Method queue: the launch options' link as a string, or null.
    void getInitialURL(PromiseResolveBlock resolve, PromiseRejectBlock reject);
    std::vector<std::string> supportedEvents() override { return { "url" }; }
    void startObserving() override;
    void stopObserving() override;
    ~LinkingManager() override;

private:
    std::optional<foundation::NotificationCenter::Observer> m_observer;
};

}
