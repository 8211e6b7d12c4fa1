/*
 * Runs one recording on an encoder thread of its own. The constructor starts the thread, which
 * opens the MovieWriter and reports back through m_opened or m_done. begin then releases it into
 * encode, which wakes for a queued picture, for the end, or every 20 ms to move sound from the
 * mixdown into the movie. The main thread only queues pictures under m_mutex. finish sets the end
 * frame and waits for m_done, and the destructor sets m_quit instead. m_writer and m_lastIndex are
 * used only by the encoder thread once the movie is open.
 */
#include "replay/Recording.h"

#include "replay/RecordingError.h"
#include "replay/SoundMixdown.h"

#include "av/AudioInput.h"
#include "av/OutputObserver.h"
#include "foundation/Console.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace replay {

namespace {
// Pictures waiting for the encoder: about a fifth of a second.
constexpr size_t MaxQueuedPictures = 6;
// Sound is mixed this far behind real time, so that every source has delivered.
constexpr int64_t SoundLag = SoundMixdown::Rate / 4;
// The longest the encoder sleeps when no picture comes, so sound keeps reaching the movie.
constexpr auto SoundInterval = std::chrono::milliseconds(20);
// The longest gap filled with copies of the picture before.
constexpr int64_t MaxRepeatedFrames = 2;
// Well below the app's own threads (0): the screen and the sound come first.
constexpr int EncoderNiceness = 5;
}

// A microphone that cannot start is only reported, and the recording goes on without it.
Recording::Recording(const Desc& desc)
{
    if (desc.microphone) {
        try {
            m_microphone = av::AudioInput::startDefault();
        } catch (const foundation::Error& error) {
            foundation::printDiagnostic("replay: recording without the microphone: " + error.localizedDescription());
        }
    }
    m_thread = std::thread([this, desc] { run(desc); });
    std::unique_lock lock(m_mutex);
    // m_done at this point means opening failed and m_failure is set.
    m_wake.wait(lock, [&] { return m_opened || m_done; });
    if (m_done) {
        lock.unlock();
        // The thread captures `this`, so it is joined before the throw abandons the object.
        m_thread.join();
        throw *m_failure;
    }
}

// This covers a recording dropped without finish. m_quit ends the thread at whichever wait it is
// in. The thread is still joinable only if finish never joined it, and finish also ends the
// observer, so end runs once.
Recording::~Recording()
{
    bool begun = false;
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        begun = m_begun;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
        if (begun)
            av::OutputObserver::shared().end();
    }
}

void Recording::begin(Clock::time_point start)
{
    // Microphone sound captured before the start is thrown away, so the sound begins with the
    // recording's time.
    if (m_microphone)
        m_microphone->ring()->discardAll();
    av::OutputObserver::shared().begin();
    {
        std::lock_guard lock(m_mutex);
        // m_start is written under the lock before m_begun, so the encoder thread sees it once it
        // sees m_begun.
        m_start = start;
        m_begun = true;
    }
    m_wake.notify_all();
}

// Returns an empty vector when nothing is spare; the rendering fills it in either case.
std::vector<uint8_t> Recording::takeStorage()
{
    std::lock_guard lock(m_mutex);
    if (m_spareStorage.empty())
        return {};
    auto storage = std::move(m_spareStorage.back());
    m_spareStorage.pop_back();
    return storage;
}

void Recording::addFrame(Picture picture, int64_t index)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_statistics.picturesCaptured;
        // Once six pictures are waiting, or finish has been requested, the picture is counted as
        // both captured and dropped.
        if (m_pictures.size() >= MaxQueuedPictures || m_finishAt) {
            ++m_statistics.picturesDropped;
            return;
        }
        m_pictures.emplace_back(std::move(picture), index);
    }
    m_wake.notify_all();
}

void Recording::noteSnapshot(Clock::duration cost)
{
    double seconds = std::chrono::duration<double>(cost).count();
    std::lock_guard lock(m_mutex);
    m_statistics.snapshotSecondsTotal += seconds;
    m_statistics.snapshotSecondsMax = std::max(m_statistics.snapshotSecondsMax, seconds);
}

int64_t Recording::soundPosition(Clock::time_point now) const
{
    // Samples since m_start, computed through whole microseconds. If Rate were 48000, 0.5 s would
    // give 500000*48000/1000000 = 24000.
    return std::chrono::duration_cast<std::chrono::microseconds>(now - m_start).count() * SoundMixdown::Rate / 1000000;
}

// The gap counts the frames strictly between the last encoded index and `index`. With the last at
// 10 and `index` 13, the gap of 2 gets copies at 11 and 12. With `index` 20, the gap of 9 gets
// nothing, or at the end a single copy at 19. Before the first picture there is nothing to copy.
void Recording::coverGap(int64_t index, bool atEnd)
{
    int64_t gap = index - m_lastIndex - 1;
    if (gap <= 0 || !m_writer->hasVideoFrame())
        return;
    int64_t repeated = 0;
    if (gap <= MaxRepeatedFrames) {
        for (int64_t missing = m_lastIndex + 1; missing < index; ++missing, ++repeated)
            m_writer->repeatVideoFrame(missing);
    } else if (atEnd) {
        m_writer->repeatVideoFrame(index - 1);
        repeated = 1;
    }
    std::lock_guard lock(m_mutex);
    m_statistics.framesRepeated += repeated;
    // Frames in the gap without a copy of their own; the picture before them simply stays on.
    m_statistics.framesHeld += gap - repeated;
}

void Recording::encodePicture(const Picture& picture, int64_t index)
{
    // A picture at or below an index already encoded is ignored, so pts keep rising.
    if (index <= m_lastIndex)
        return;
    auto began = Clock::now();
    // The gap is covered before the new picture, so the copies' pts stay below it.
    coverGap(index, false);
    // Pictures have no row padding, so the stride is width*4.
    m_writer->addVideoFrame(picture.bgra.data(), picture.width, picture.height, size_t(picture.width) * 4, index);
    m_lastIndex = index;
    double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::lock_guard lock(m_mutex);
    m_statistics.encodeSecondsTotal += seconds;
}

// Opening the writer on this thread, after the priority is lowered, gives the encoders' threads
// the lower priority too.
void Recording::run(const Desc& desc)
{
    // Threads the encoders start inherit this.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), EncoderNiceness);
    try {
        m_writer = std::make_unique<MovieWriter>(MovieDesc { desc.path, desc.width, desc.height, FramesPerSecond, SoundMixdown::Rate });
    } catch (const std::exception& error) {
        // A foundation::Error passes through unchanged; any other exception becomes a Failed error
        // carrying its text.
        auto* platformError = dynamic_cast<const foundation::Error*>(&error);
        std::lock_guard lock(m_mutex);
        m_failure = platformError ? *platformError : recordingError(RecordingError::Failed, std::string("The recording could not start: ") + error.what() + ".");
        m_done = true;
        m_wake.notify_all();
        return;
    }
    {
        std::unique_lock lock(m_mutex);
        m_opened = true;
        m_wake.notify_all();
        // Nothing is encoded before begin has set m_start; m_quit ends the thread without
        // encoding.
        m_wake.wait(lock, [&] { return m_begun || m_quit; });
        if (m_quit)
            return;
    }
    encode();
}

void Recording::encode()
{
    SoundMixdown mixdown(m_microphone ? m_microphone->ring() : nullptr);
    auto toMovie = [this](const float* left, const float* right, size_t frames) { m_writer->addAudio(left, right, frames); };
    bool failed = false;
    // The lock is held while waiting and while touching the queue, and released around the
    // encoding.
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The wait also returns on timeout, so sound is committed about every 20 ms even without
        // pictures.
        m_wake.wait_for(lock, SoundInterval, [&] { return !m_pictures.empty() || m_finishAt || m_quit; });
        if (m_quit)
            break;
        std::optional<std::pair<Picture, int64_t>> next;
        if (!m_pictures.empty()) {
            next = std::move(m_pictures.front());
            m_pictures.pop_front();
        }
        std::optional<int64_t> finishAt;
        // The end is taken only when the queue is empty, so pictures queued before finish are
        // still encoded. addFrame refuses new ones by then.
        if (!next)
            finishAt = m_finishAt;
        // Once the end is known, no sound goes past it, even while queued pictures are still encoded.
        int64_t soundEnd = m_finishAt ? *m_finishAt * SoundMixdown::Rate / FramesPerSecond : INT64_MAX;
        lock.unlock();
        // After a failure nothing more is written. The loop goes on only so it can still reach the
        // end and report the failure.
        if (!failed) {
            try {
                if (next)
                    encodePicture(next->first, next->second);
                auto now = Clock::now();
                // drain gathers the sources up to now, while commit writes only up to SoundLag
                // behind now. This gives late sources a quarter second to deliver.
                mixdown.drain(soundPosition(now));
                if (finishAt) {
                    coverGap(*finishAt, true);
                    // As much sound as picture.
                    mixdown.commit(*finishAt * SoundMixdown::Rate / FramesPerSecond, toMovie);
                    m_writer->finish(*finishAt);
                } else {
                    mixdown.commit(std::min(soundPosition(now) - SoundLag, soundEnd), toMovie);
                }
            } catch (const foundation::Error& error) {
                failed = true;
                std::lock_guard guard(m_mutex);
                m_failure = error;
            } catch (const std::exception& error) {
                failed = true;
                std::lock_guard guard(m_mutex);
                m_failure = recordingError(RecordingError::Failed, std::string("The recording failed: ") + error.what());
            }
        }
        lock.lock();
        // At most eight buffers are kept for reuse; any beyond that are freed.
        if (next && m_spareStorage.size() < MaxQueuedPictures + 2)
            m_spareStorage.push_back(std::move(next->first.bgra));
        if (finishAt) {
            m_statistics.framesWritten = m_writer->videoFramesWritten();
            m_statistics.soundFramesWritten = m_writer->audioFramesWritten();
            m_done = true;
            // m_done releases finish, which then joins this thread.
            m_wake.notify_all();
            break;
        }
    }
}

// Waits on the calling thread until the encoder thread has written the movie, or until m_quit
// stops it. The thread is joined and the observer ended before any stored failure is thrown.
void Recording::finish(int64_t frameCount)
{
    {
        std::unique_lock lock(m_mutex);
        // A movie has at least one frame, so a frameCount of 0 becomes 1.
        m_finishAt = std::max<int64_t>(frameCount, 1);
        m_wake.notify_all();
        m_wake.wait(lock, [&] { return m_done || m_quit; });
    }
    if (m_thread.joinable())
        m_thread.join();
    av::OutputObserver::shared().end();
    std::lock_guard lock(m_mutex);
    if (m_failure)
        throw *m_failure;
}

RecordingStatistics Recording::statistics() const
{
    std::lock_guard lock(m_mutex);
    return m_statistics;
}

}
