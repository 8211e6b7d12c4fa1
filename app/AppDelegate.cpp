/*
 * Launches the JavaScript application "main" with no initial properties, then builds a see-through
 * overlay window. The window starts 25 points above the screen's vertical middle and is as tall as
 * the screen; on an 800-point screen it spans y 375 to 1175. When a controller class registered
 * under the shown name exists, it fills the window, which is then lifted one level above alert
 * windows before the wrapper's own launch runs. Link openings try the wrapper first, user
 * activities go to both handlers, and notification callbacks pass straight to the wrapper.
 */
#include "AppDelegate.h"

#include "PassthroughWindow.h"

#include "foundation/Bundle.h"
#include "foundation/ClassRegistry.h"
#include "host/LinkingManager.h"
#include "ui/Screen.h"
#include "ui/ViewController.h"

#include <any>
#include <string>

bool AppDelegate::didFinishLaunching(ui::Application& application, const foundation::Object& launchOptions)
{
    setModuleName("main");
    setInitialProperties({});

    ui::Rect bounds = ui::Screen::main().bounds();
    double H = bounds.height(), W = bounds.width();
    auto window = std::make_shared<PassthroughWindow>(ui::Rect { 0, H / 2 - 25, W, H });
    setSecondWindow(window);
    window->layer().opaque = false;

    // The overlay's builder is found by name; a build without it shows no overlay.
    auto& registry = foundation::ClassRegistry::shared();
    std::shared_ptr<ui::ViewController> controller;
    // create yields nothing when no class is registered under the name, and then the overlay stays
    // empty.
    if (auto hud = registry.create("HUDViewInterface")) {
        std::any made = registry.send(hud, "HUDViewInterface", "makeShipDetailsUI:", { std::any(std::string("ShipDetails")) });
        // The pointer form of any_cast gives null when the result is not a shared_ptr to a view
        // controller, so a result of another type leaves no controller instead of throwing.
        if (auto* result = std::any_cast<std::shared_ptr<ui::ViewController>>(&made))
            controller = *result;
    }
    if (controller) {
        window->setRootViewController(controller);
        window->rootViewController()->view()->setBackgroundColor(ui::Color::clear());
    }
    // One level above alert, so the overlay sits over alert windows too.
    window->setWindowLevel(ui::WindowLevel::alert + 1);
    window->makeKeyAndVisible();
    window->setOpaque(false);

    // The wrapper's launch runs last, after the overlay is visible, and its result is the launch
    // result.
    return framework::AppDelegateWrapper::didFinishLaunching(application, launchOptions);
}

std::optional<foundation::URL> AppDelegate::sourceURLForBridge() const
{
    // The host runs the same script that bundleURL names.
    return bundleURL();
}

std::optional<foundation::URL> AppDelegate::bundleURL() const
{
    return foundation::Bundle::main().urlForResource("main", "jsbundle");
}

bool AppDelegate::openURL(ui::Application& application, const foundation::URL& url, const foundation::Object& options)
{
    // LinkingManager is asked only when the wrapper does not handle the URL.
    if (framework::AppDelegateWrapper::openURL(application, url, options))
        return true;
    return host::LinkingManager::openURL(application, url, options);
}

bool AppDelegate::continueUserActivity(ui::Application& application, const ui::UserActivity& activity, ui::RestorationHandler restorationHandler)
{
    // Both calls run before the results are combined, so each handler sees every activity; an ||
    // in one expression would skip the wrapper whenever linking succeeds.
    bool linking = host::LinkingManager::continueUserActivity(application, activity, restorationHandler);
    bool base = framework::AppDelegateWrapper::continueUserActivity(application, activity, restorationHandler);
    return linking || base;
}

void AppDelegate::didRegisterForRemoteNotifications(ui::Application& application, const std::vector<uint8_t>& deviceToken)
{
    framework::AppDelegateWrapper::didRegisterForRemoteNotifications(application, deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotifications(ui::Application& application, const foundation::Error& error)
{
    framework::AppDelegateWrapper::didFailToRegisterForRemoteNotifications(application, error);
}

void AppDelegate::didReceiveRemoteNotification(ui::Application& application, const foundation::Object& userInfo, ui::FetchCompletionHandler completion)
{
    framework::AppDelegateWrapper::didReceiveRemoteNotification(application, userInfo, std::move(completion));
}

// Runs at load time, before main, so the delegate class is registered under className before the
// application looks it up.
__attribute__((constructor)) static void registerAppDelegateAtLoad()
{
    ui::registerApplicationDelegateClass<AppDelegate>(AppDelegate::className);
}
