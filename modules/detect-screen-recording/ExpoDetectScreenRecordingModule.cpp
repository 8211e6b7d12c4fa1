/*
 * Bridges two system notifications to JavaScript events. A screenshot sends "onScreenshot". Each
 * screen-capture change flips the recording flag and sends "onRecordingStart" or "onRecordingStop"
 * according to the flag's old value. Observers are added when JavaScript starts observing and
 * removed when it stops or the module is destroyed; their handles live in m_observers. The
 * notification blocks hold the module weakly, so a notification posted after the module is gone
 * does nothing. "isRecording" reads the same atomic flag the listener flips.
 */
#include "ExpoDetectScreenRecordingModule.h"

#include "ui/Application.h"
#include "ui/Screen.h"

#include <memory>
#include <string>

using foundation::NotificationCenter;
using framework::ModuleDefinition;

ExpoDetectScreenRecordingModule::~ExpoDetectScreenRecordingModule()
{
    // Observers left over from a start with no matching stop are removed here, so the center keeps
    // no block for a destroyed module.
    for (auto observer : m_observers)
        NotificationCenter::defaultCenter().removeObserver(observer);
}

ModuleDefinition ExpoDetectScreenRecordingModule::definition()
{
    return ModuleDefinition()
        .name("ExpoDetectScreenRecording")
        .events({ "onScreenshot", "onRecordingStart", "onRecordingStop" })
        .function("hello", [] { return std::string("Hello world! 👋"); })
        .function("isRecording", [this] { return isRecordingScreen.load(); })
        .onStartObserving([this] { startObservingCapture(); })
        .onStopObserving([this] { stopObservingCapture(); });
}

void ExpoDetectScreenRecordingModule::startObservingCapture()
{
    // A notification may be posted while the module goes away: hold it weakly.
    std::weak_ptr<Module> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(ui::ApplicationUserDidTakeScreenshotNotification, [weak](const foundation::Notification&) {
        if (auto self = std::static_pointer_cast<ExpoDetectScreenRecordingModule>(weak.lock()))
            self->screenshotListener();
    }));
    m_observers.push_back(center.addObserver(ui::ScreenCapturedDidChangeNotification, [weak](const foundation::Notification&) {
        if (auto self = std::static_pointer_cast<ExpoDetectScreenRecordingModule>(weak.lock()))
            self->screenrecordListener();
    }));
}

void ExpoDetectScreenRecordingModule::stopObservingCapture()
{
    auto& center = NotificationCenter::defaultCenter();
    for (auto observer : m_observers)
        center.removeObserver(observer, ui::ApplicationUserDidTakeScreenshotNotification);
    for (auto observer : m_observers)
        center.removeObserver(observer, ui::ScreenCapturedDidChangeNotification);
    // Cleared so that the destructor, and the next start, find none of the observers already
    // removed.
    m_observers.clear();
}

void ExpoDetectScreenRecordingModule::screenshotListener()
{
    sendEvent("onScreenshot", {});
}

void ExpoDetectScreenRecordingModule::screenrecordListener()
{
    // One atomic read-modify-write: the flip and the old value together.
    bool wasRecording = isRecordingScreen.load();
    // When compare_exchange_weak fails, it loads the current value into wasRecording and the loop
    // retries. When it succeeds, wasRecording holds the value it replaced: false becomes true, and
    // the event sent is onRecordingStart.
    while (!isRecordingScreen.compare_exchange_weak(wasRecording, !wasRecording)) { }
    sendEvent(wasRecording ? "onRecordingStop" : "onRecordingStart", {});
}
