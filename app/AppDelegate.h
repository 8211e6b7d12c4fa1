#pragma once
// The application delegate: launches the JavaScript application "main" from
// the bundle's main.jsbundle, raises the overlay window above the host's
// window, and forwards links, user activities and remote-notification
// callbacks. Main thread, except where stated.

#include "framework/AppDelegateWrapper.h"
#include "ui/Window.h"

#include <memory>
#include <optional>

class AppDelegate : public framework::AppDelegateWrapper {
public:
    static constexpr const char* className = "AppDelegate";

    bool didFinishLaunching(ui::Application& application, const foundation::Object& launchOptions) override;

    // Any thread: the script the host runs.
    std::optional<foundation::URL> sourceURLForBridge() const override;
    std::optional<foundation::URL> bundleURL() const override;

    bool openURL(ui::Application& application, const foundation::URL& url, const foundation::Object& options) override;
    bool continueUserActivity(ui::Application& application, const ui::UserActivity& activity, ui::RestorationHandler restorationHandler) override;
    void didRegisterForRemoteNotifications(ui::Application& application, const std::vector<uint8_t>& deviceToken) override;
    void didFailToRegisterForRemoteNotifications(ui::Application& application, const foundation::Error& error) override;
    void didReceiveRemoteNotification(ui::Application& application, const foundation::Object& userInfo, ui::FetchCompletionHandler completion) override;

    // The overlay window; none until launch.
    std::shared_ptr<ui::Window> secondWindow() const { return m_secondWindow; }
    void setSecondWindow(std::shared_ptr<ui::Window> window) { m_secondWindow = std::move(window); }

private:
    std::shared_ptr<ui::Window> m_secondWindow;
};
