#pragma once
// The application main loop and its delegate. `applicationMain` runs the
// main run loop on the main thread, tells the delegate that launching has
// finished in the loop's first turn, and passes it the outside events that
// the process receives (links, user activities, notification callbacks).
// Main thread.

#include "foundation/ClassRegistry.h"
#include "foundation/Error.h"
#include "foundation/URL.h"
#include "foundation/Value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ui {

class Application;
class Window;

struct UserActivity {
    // The type of an activity that continues a web page.
    static constexpr const char* BrowsingWebType = "browsing-web";
    std::string activityType;
    std::optional<foundation::URL> webpageURL;
};

enum class BackgroundFetchResult { NewData, NoData, Failed };

using RestorationHandler = std::function<void()>;
using FetchCompletionHandler = std::function<void(BackgroundFetchResult)>;

// Every method runs on the main thread; the defaults handle nothing.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(Application& application, const foundation::Object& launchOptions) = 0;
    virtual bool openURL(Application& application, const foundation::URL& url, const foundation::Object& options) { return false; }
    virtual bool continueUserActivity(Application& application, const UserActivity& activity, RestorationHandler restorationHandler) { return false; }
    virtual void didRegisterForRemoteNotifications(Application& application, const std::vector<uint8_t>& deviceToken) { }
    virtual void didFailToRegisterForRemoteNotifications(Application& application, const foundation::Error& error) { }
    virtual void didReceiveRemoteNotification(Application& application, const foundation::Object& userInfo, FetchCompletionHandler completion)
    {
        if (completion)
            completion(BackgroundFetchResult::NoData);
    }
};

// The launch options' key of the link the application was launched with
// (its absolute string).
inline constexpr const char* ApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";

// Posted on the main thread when the user takes a screenshot (the device's
// screenshot control, not tooling that saves the screen).
inline constexpr const char* ApplicationUserDidTakeScreenshotNotification = "UIApplicationUserDidTakeScreenshotNotification";

using DelegateFactory = std::function<std::shared_ptr<ApplicationDelegate>()>;

class Application {
public:
    static Application& shared();

    std::shared_ptr<ApplicationDelegate> delegate() const { return m_delegate; }
    const std::vector<std::string>& arguments() const { return m_arguments; }
    std::shared_ptr<Window> keyWindow() const;
    bool isRunning() const { return m_running; }

    // Outside events, handed to the delegate. Main thread.
    bool openURL(const foundation::URL& url, const foundation::Object& options = {});
    bool continueUserActivity(const UserActivity& activity, RestorationHandler restorationHandler = {});
    void registeredForRemoteNotifications(const std::vector<uint8_t>& deviceToken);
    void failedToRegisterForRemoteNotifications(const foundation::Error& error);
    void receivedRemoteNotification(const foundation::Object& userInfo, FetchCompletionHandler completion);

    // Ends the main loop; `applicationMain` then returns the code. Any thread.
    void stop(int exitCode);

private:
    friend int applicationMain(int, char**, const DelegateFactory&, const foundation::Object&);
    Application() = default;
    void finishRunning();
    std::shared_ptr<ApplicationDelegate> m_delegate;
    std::vector<std::string> m_arguments;
    bool m_running = false;
    bool m_launched = false;
    std::atomic<int> m_exitCode { 0 };
};

// Runs the application on the calling thread, which must be the process's
// main thread (std::logic_error otherwise, or when called a second time).
// The delegate comes from `makeDelegate`; its `didFinishLaunching` runs in
// the first turn of the loop. Once the loop ends, lets go of the key window
// and the delegate, so that what they hold stops, waits for the threads let
// go meanwhile (dispatch/ThreadReaper.h) and returns the code given to `stop`.
int applicationMain(int argc, char** argv, const DelegateFactory& makeDelegate, const foundation::Object& launchOptions = {});

// The application of an app process, its delegate made by class name from
// foundation::ClassRegistry (see registerApplicationDelegateClass). Reads the
// app's command line (ui/LaunchOptions.h; "--help" prints the usage and
// ends), shows the screen in a desktop window when a display is present and
// "--headless" is not given, listens for device controls, then runs the
// main loop. `principalClassName` names the application class; none (null)
// is the only one there is. Main thread. Returns 2 for a bad command line or
// a delegate class that cannot be made (after a message on standard error);
// otherwise the code given to Application::stop, once the delegate, window
// and device controls are gone.
int applicationMain(int argc, char** argv, const char* principalClassName, const std::string& delegateClassName);

// The selector by which applicationMain knows a delegate class.
inline constexpr const char* ApplicationDelegateLaunchSelector = "application:didFinishLaunchingWithOptions:";

// Load time: makes `T`, an ApplicationDelegate, a class of that name.
template<typename T>
void registerApplicationDelegateClass(const std::string& className);

template<typename T>
void registerApplicationDelegateClass(const std::string& className)
{
    static_assert(std::is_base_of_v<ApplicationDelegate, T>);
    auto& registry = foundation::ClassRegistry::shared();
    // The instance travels as the delegate base, so that it comes back as one.
    registry.registerClass(className, [] { return std::static_pointer_cast<void>(std::static_pointer_cast<ApplicationDelegate>(std::make_shared<T>())); });
    registry.registerMethod(className, ApplicationDelegateLaunchSelector, [](const foundation::ClassRegistry::Instance& self, const std::vector<std::any>& arguments) -> std::any {
        auto* launchOptions = arguments.size() == 1 ? std::any_cast<foundation::Object>(&arguments[0]) : nullptr;
        return std::static_pointer_cast<ApplicationDelegate>(self)->didFinishLaunching(Application::shared(), launchOptions ? *launchOptions : foundation::Object {});
    });
}

}
