/*
 * Keeps a process-wide subscriber list under a mutex, and implements each wrapper callback by
 * walking a snapshot of that list. Each callback merges the subscribers' answers its own way: all
 * asked and any yes, first yes wins, or notify all. Remote notifications gather asynchronous
 * answers into one completion call.
 */
#include "AppDelegateWrapper.h"

#include "foundation/Console.h"

#include <atomic>
#include <mutex>

namespace framework {

namespace {

// Process-lifetime, never destroyed: other threads may still read them while the process exits.
std::mutex& subscribersMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::vector<std::shared_ptr<AppDelegateSubscriber>>& subscriberList()
{
    static auto* list = new std::vector<std::shared_ptr<AppDelegateSubscriber>>;
    return *list;
}

}

void addAppDelegateSubscriber(std::shared_ptr<AppDelegateSubscriber> subscriber)
{
    std::lock_guard lock(subscribersMutex());
    subscriberList().push_back(std::move(subscriber));
}

// Returns a copy, so callbacks run without the lock held; a subscriber added during a callback is
// first seen by the next one.
std::vector<std::shared_ptr<AppDelegateSubscriber>> appDelegateSubscribers()
{
    std::lock_guard lock(subscribersMutex());
    return subscriberList();
}

bool AppDelegateWrapper::didFinishLaunching(ui::Application& application, const foundation::Object& launchOptions)
{
    bool handled = false;
    for (auto& subscriber : appDelegateSubscribers())
        handled = subscriber->didFinishLaunching(application, launchOptions) || handled;
    // The host's launch always runs, after all subscribers.
    bool launched = host::AppDelegate::didFinishLaunching(application, launchOptions);
    return launched || handled;
}

bool AppDelegateWrapper::openURL(ui::Application& application, const foundation::URL& url, const foundation::Object& options)
{
    // The first subscriber returning true ends the walk.
    for (auto& subscriber : appDelegateSubscribers()) {
        if (subscriber->openURL(application, url, options))
            return true;
    }
    return false;
}

bool AppDelegateWrapper::continueUserActivity(ui::Application& application, const ui::UserActivity& activity, ui::RestorationHandler restorationHandler)
{
    bool handled = false;
    for (auto& subscriber : appDelegateSubscribers())
        handled = subscriber->continueUserActivity(application, activity, restorationHandler) || handled;
    return handled;
}

void AppDelegateWrapper::didRegisterForRemoteNotifications(ui::Application& application, const std::vector<uint8_t>& deviceToken)
{
    for (auto& subscriber : appDelegateSubscribers())
        subscriber->didRegisterForRemoteNotifications(application, deviceToken);
}

void AppDelegateWrapper::didFailToRegisterForRemoteNotifications(ui::Application& application, const foundation::Error& error)
{
    for (auto& subscriber : appDelegateSubscribers())
        subscriber->didFailToRegisterForRemoteNotifications(application, error);
}

void AppDelegateWrapper::didReceiveRemoteNotification(ui::Application& application, const foundation::Object& userInfo, ui::FetchCompletionHandler completion)
{
    auto subscribers = appDelegateSubscribers();
    // With no subscribers, a non-empty completion gets NoData at once.
    if (subscribers.empty()) {
        if (completion)
            completion(ui::BackgroundFetchResult::NoData);
        return;
    }
    // State shared by every subscriber's handler; whichever answer arrives last completes it.
    struct Gathering {
        std::mutex mutex;
        size_t waiting;
        bool failed { false };
        bool newData { false };
        ui::FetchCompletionHandler completion;
    };
    auto gathering = std::make_shared<Gathering>();
    gathering->waiting = subscribers.size();
    gathering->completion = std::move(completion);
    for (auto& subscriber : subscribers) {
        // One flag per subscriber, so a second answer from it neither decrements `waiting` again
        // nor completes early.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        subscriber->didReceiveRemoteNotification(application, userInfo, [gathering, answered](ui::BackgroundFetchResult result) {
            if (answered->exchange(true)) {
                foundation::printDiagnostic("framework: a subscriber answered a remote notification twice; ignoring the second");
                return;
            }
            ui::FetchCompletionHandler done;
            ui::BackgroundFetchResult overall = ui::BackgroundFetchResult::NoData;
            {
                std::lock_guard lock(gathering->mutex);
                gathering->failed = gathering->failed || result == ui::BackgroundFetchResult::Failed;
                gathering->newData = gathering->newData || result == ui::BackgroundFetchResult::NewData;
                // Only the answer that brings `waiting` to zero takes the completion. Example:
                // answers NoData, NewData, Failed give Failed; NoData and NewData give NewData;
                // all NoData give NoData.
                if (--gathering->waiting == 0) {
                    done = std::move(gathering->completion);
                    overall = gathering->failed ? ui::BackgroundFetchResult::Failed
                        : gathering->newData    ? ui::BackgroundFetchResult::NewData
                                                : ui::BackgroundFetchResult::NoData;
                }
            }
            // Called after the lock is released; if the original completion was empty, nothing is
            // called.
            if (done)
                done(overall);
        });
    }
}

}
