/*
 * Drives recordings from the queue made in the constructor. startRecording and stopRecording only
 * post start and stop to that queue. start reads the screen size on the main thread, creates a
 * Recording that writes to a temporary file, and then, on the main thread, begins it, takes frame
 * 0 and schedules a repeating frame timer. stop cancels the timer on the main thread and finishes
 * the recording with the frame count reached. It then keeps the recording's statistics and moves
 * the file to the caller's URL. Handlers are called through callHandler, so anything they throw is
 * printed rather than propagated.
 */
#include "replay/ScreenRecorder.h"

#include "replay/Recording.h"

#include "dispatch/RunLoop.h"
#include "foundation/Console.h"
#include "foundation/FileManager.h"
#include "foundation/UUID.h"
#include "ui/Compositor.h"
#include "ui/Screen.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace replay {

using Clock = Recording::Clock;

// The main thread's side of a recording: the frame timer and the frame count.
struct ScreenRecorder::Capture {
    // Shared with the recorder, so the Recording outlives the capture for as long as stop still
    // needs it.
    std::shared_ptr<Recording> recording;
    Clock::time_point start;
    // Index of the last frame captured, or -1 before frame 0.
    int64_t lastIndex { -1 };
    std::shared_ptr<dispatch::Timer> timer;

    // The fractional frame count since the start: 0.5 s at 30 fps gives 15.0.
    double framesAt(Clock::time_point now) const
    {
        return std::chrono::duration<double>(now - start).count() * Recording::FramesPerSecond;
    }
    // The frame whose time has come: a timer that fires late (the main
    // thread busy) still takes the frame it was meant for, unless it is
    // later than three quarters of a frame.
    int64_t indexAt(Clock::time_point now) const { return static_cast<int64_t>(std::floor(framesAt(now) + 0.25)); }

    // Main thread. A frame that cannot be taken (out of memory) is left to
    // the picture before; nothing is thrown into the run loop.
    void captureFrame(int64_t index)
    {
        // lastIndex is set before the attempt, so a frame that fails is not retried on the next
        // tick.
        lastIndex = index;
        try {
            auto began = Clock::now();
            auto& screen = ui::Screen::main();
            // The size is read at capture time and may differ from the movie's size, in which case
            // MovieWriter scales the picture.
            Picture picture { recording->takeStorage(), screen.pixelWidth(), screen.pixelHeight() };
            screen.layoutIfNeeded();
            ui::Compositor::renderBGRA(screen, picture.bgra);
            recording->noteSnapshot(Clock::now() - began);
            // The picture's storage moves into the queue, or is dropped there if the encoder is
            // behind.
            recording->addFrame(std::move(picture), index);
        } catch (const std::exception& error) {
            foundation::printDiagnostic(std::string("replay: a frame was not taken: ") + error.what());
        }
    }
};

namespace {

// Handlers are the caller's code: what they throw stays on this side of the queue.
void callHandler(const ScreenRecorder::Handler& handler, std::optional<foundation::Error> error)
{
    // An empty handler means the caller wants no answer.
    if (!handler)
        return;
    try {
        handler(std::move(error));
    } catch (const std::exception& failure) {
        foundation::printDiagnostic(std::string("replay: a recorder handler threw: ") + failure.what());
    } catch (...) {
        foundation::printDiagnostic("replay: a recorder handler threw");
    }
}

}

ScreenRecorder& ScreenRecorder::shared()
{
    static ScreenRecorder* recorder = new ScreenRecorder; // its queue may outlive static teardown
    return *recorder;
}

ScreenRecorder::ScreenRecorder()
    : m_queue(dispatch::makeSerialQueue("replay.recorder", dispatch::QoS::UserInitiated))
{
}

void ScreenRecorder::startRecording(Handler handler)
{
    // Capturing `this` relies on the recorder returned by shared never being destroyed.
    m_queue->async([this, handler = std::move(handler)] { start(handler); });
}

void ScreenRecorder::stopRecording(const foundation::URL& outputURL, Handler completion)
{
    m_queue->async([this, outputURL, completion = std::move(completion)] { stop(outputURL, completion); });
}

RecordingStatistics ScreenRecorder::lastStatistics() const
{
    std::lock_guard lock(m_statisticsMutex);
    return m_lastStatistics;
}

void ScreenRecorder::start(Handler handler)
{
    auto answer = [&](std::optional<foundation::Error> error) {
        callHandler(handler, std::move(error));
    };
    // A second start while recording is answered with an error and leaves the current recording
    // untouched.
    if (m_state != State::Idle)
        return answer(recordingError(RecordingError::AttemptToStartInRecordingState, "A recording is already in progress."));

    int width = 0, height = 0;
    // The size is read on the main thread, where captureFrame also reads it.
    dispatch::syncOnMain([&] {
        width = ui::Screen::main().pixelWidth();
        height = ui::Screen::main().pixelHeight();
    });
    // The movie grows beside the temporary files until the stop moves it.
    std::string path = foundation::temporaryDirectory() + ".recording-" + foundation::makeUUIDString() + ".mov";
    std::shared_ptr<Recording> recording;
    try {
        // The Recording constructor blocks until its thread has opened the movie file or failed
        // to.
        recording = std::make_shared<Recording>(Recording::Desc { path, width, height, m_microphoneEnabled.load() });
    } catch (const foundation::Error& error) {
        // The partial file is removed; std::remove's own failure is ignored.
        std::remove(path.c_str());
        return answer(error);
    } catch (const std::exception& error) {
        std::remove(path.c_str());
        return answer(recordingError(RecordingError::Failed, std::string("The recording could not start: ") + error.what() + "."));
    }

    auto capture = std::make_shared<Capture>();
    capture->recording = recording;
    // The start time, begin, frame 0 and the timer are all set up in one main-thread block, so no
    // tick can run before frame 0 exists.
    dispatch::syncOnMain([&] {
        capture->start = Clock::now();
        recording->begin(capture->start);
        capture->captureFrame(0);
        // 1/30 s, converted to the clock's own tick type.
        auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / Recording::FramesPerSecond));
        // A weak pointer, so the timer does not keep the capture alive; once stop drops m_capture,
        // any late tick returns.
        std::weak_ptr<Capture> weak = capture;
        capture->timer = dispatch::RunLoop::main().scheduleTimer(period, true, true, [weak](dispatch::Timer&) {
            auto capture = weak.lock();
            if (!capture)
                return;
            // A tick at 1.7 frames gives floor(1.95) = 1, so frame 1 is still taken. At 1.76 it
            // gives 2, and frame 1 is never captured.
            int64_t index = capture->indexAt(Clock::now());
            // A tick that comes early and maps to an index already taken captures nothing.
            if (index > capture->lastIndex)
                capture->captureFrame(index);
        });
        m_capture = capture;
    });
    m_current = std::move(recording);
    m_workingPath = path;
    // The state changes only after every step that can fail has succeeded.
    m_state = State::Recording;
    m_recording = true;
    answer(std::nullopt);
}

void ScreenRecorder::stop(const foundation::URL& outputURL, Handler completion)
{
    auto answer = [&](std::optional<foundation::Error> error) {
        callHandler(completion, std::move(error));
    };
    // Stopping while idle is answered with an error.
    if (m_state != State::Recording)
        return answer(recordingError(RecordingError::AttemptToStopNonRecording, "There is no recording in progress to stop."));

    int64_t frameCount = 0;
    dispatch::syncOnMain([&] {
        auto capture = std::move(m_capture);
        capture->timer->invalidate();
        // Every captured frame is kept. With the last index at 89 at 2.95 s, framesAt is 88.5,
        // which rounds to 89, and the maximum with 90 gives 90.
        frameCount = std::max<int64_t>(capture->lastIndex + 1, std::llround(capture->framesAt(Clock::now())));
    });
    auto recording = std::move(m_current);
    std::string working = std::move(m_workingPath);
    // The state is cleared before the possibly long finish, while this queue stays busy until stop
    // returns.
    m_state = State::Idle;
    m_recording = false;

    std::optional<foundation::Error> failure;
    try {
        // finish blocks until the movie is written. Only foundation::Error is caught here.
        recording->finish(frameCount);
    } catch (const foundation::Error& error) {
        failure = error;
    }
    {
        std::lock_guard lock(m_statisticsMutex);
        // The statistics are kept even when finishing failed.
        m_lastStatistics = recording->statistics();
    }
    // The Recording is destroyed here; finish has already joined its thread.
    recording.reset();
    // The URL is checked only after the recording has finished, so the encoder thread is stopped
    // either way.
    if (!failure && !outputURL.isFileURL())
        failure = recordingError(RecordingError::FailedToObtainURL, "The output URL " + outputURL.absoluteString() + " is not a file URL.");
    if (!failure) {
        std::string destination = outputURL.path();
        std::error_code code;
        // A rename is tried first. Across filesystems it fails with cross_device_link and the file
        // is copied instead, overwriting any existing destination.
        std::filesystem::rename(working, destination, code);
        if (code == std::errc::cross_device_link) {
            code.clear();
            std::filesystem::copy_file(working, destination, std::filesystem::copy_options::overwrite_existing, code);
        }
        if (code)
            failure = recordingError(RecordingError::FailedToSave, "The recording could not be saved to " + destination + ": " + code.message() + ".");
    }
    std::error_code ignored;
    // The working file is removed in every case; after a successful rename it is already gone, and
    // the error is ignored.
    std::filesystem::remove(working, ignored);
    // The completion gets the first failure from finishing, the URL check or the move, or nothing
    // on success.
    answer(std::move(failure));
}

}
