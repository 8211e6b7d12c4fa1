#pragma once
// "ExpoDetectScreenRecording": tells JavaScript when the user takes a
// screenshot and when capture of the screen starts or stops, while
// JavaScript observes any of its events. It counts capture-changed
// notifications rather than reading the screen's state: each one toggles
// `isRecordingScreen`.

#include "framework/Module.h"

#include "foundation/NotificationCenter.h"

#include <atomic>
#include <vector>

class ExpoDetectScreenRecordingModule : public framework::Module {
public:
    using Module::Module;
    ~ExpoDetectScreenRecordingModule() override;
    framework::ModuleDefinition definition() override;

private:
    // JS thread.
    void startObservingCapture();
    void stopObservingCapture();
    // Main thread, where the notifications are posted.
    void screenshotListener();
    void screenrecordListener();

    // Flipped on the main thread, read on the JS thread.
    std::atomic<bool> isRecordingScreen { false };
    std::vector<foundation::NotificationCenter::Observer> m_observers; // JS thread
};
