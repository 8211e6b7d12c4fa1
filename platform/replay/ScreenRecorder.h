#pragma once
// The process's screen recorder. While it records, the screen's pictures
// (the compositor's snapshot, taken on the main thread 30 times a second)
// go to H.264 at the screen's pixel size and the app's sound (what every
// running audio engine plays, with the default microphone mixed in when
// asked for and present) to AAC; stopping writes them as a QuickTime movie
// to the URL given. Starting while recording and stopping while idle fail
// with RecordingErrorDomain errors.
//
// Calls may come from any thread. Handlers run on the recorder's own
// queue. Starting and stopping need the main run loop to be turning.

#include "replay/RecordingError.h"
#include "replay/RecordingStatistics.h"

#include "dispatch/Queue.h"
#include "foundation/URL.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace replay {

class Recording;

class ScreenRecorder {
public:
    using Handler = std::function<void(std::optional<foundation::Error>)>;

    static ScreenRecorder& shared();

    // Settings for the next start. There is no camera to record: enabling it changes nothing.
    void setCameraEnabled(bool enabled) { m_cameraEnabled = enabled; }
    bool isCameraEnabled() const { return m_cameraEnabled; }
    void setMicrophoneEnabled(bool enabled) { m_microphoneEnabled = enabled; }
    bool isMicrophoneEnabled() const { return m_microphoneEnabled; }

    bool isRecording() const { return m_recording; }

    // The handler gets an error when a recording is already in progress or
    // cannot start, nothing once the recording runs.
    void startRecording(Handler handler);
    // Ends the recording and writes the movie to `outputURL` (a file URL),
    // replacing a file there. The completion gets an error when no recording
    // is in progress or the movie cannot be written.
    void stopRecording(const foundation::URL& outputURL, Handler completion);

    // What the last finished recording did.
    RecordingStatistics lastStatistics() const;

private:
    ScreenRecorder();
    void start(Handler handler);
    void stop(const foundation::URL& outputURL, Handler completion);

    enum class State { Idle, Recording };
    std::shared_ptr<dispatch::Queue> m_queue;
    std::atomic<bool> m_cameraEnabled { false };
    std::atomic<bool> m_microphoneEnabled { false };
    std::atomic<bool> m_recording { false };

    // The queue's.
    State m_state { State::Idle };
    std::shared_ptr<Recording> m_current;
    std::string m_workingPath;
    struct Capture;
    std::shared_ptr<Capture> m_capture; // read and written on the main thread
    RecordingStatistics m_lastStatistics;
    mutable std::mutex m_statisticsMutex;
};

}
