/*
 * Plays scheduled file segments through three threads: user calls change the transport under the
 * mutex, a feeder thread decodes segments into the FrameRing at the engine's rate, and the render
 * thread mixes ring frames into the output without locks and publishes its progress in a
 * sequence-locked record. Three counters keep them in step: run grows at each play from stop or
 * pause so the render re-anchors time, generation at each stop so stale frames are skipped, and
 * epoch at connect, disconnect and engine stop so the last render time is void. startFeederLocked
 * starts the feeder, which ends itself once it has nothing to decode.
 */
#include "av/PlayerNodeImpl.h"
#include "av/AudioOutput.h"

#include "foundation/Console.h"

#include <chrono>
#include <cmath>
#include <pthread.h>
#include <sched.h>

namespace av {
namespace {

// Input frames decoded per step of the feeder, and the most frames a step
// may make after rate conversion.
constexpr uint32_t FeedFrames = 4096;
// A double because the feeder scales it by the rate ratio when it sizes a step.
constexpr double MaxFeedOutput = 16384;
// Decoded frames held ahead of the render thread, in chunks of 1024 frames:
// 170 ms at 48 kHz. A paused player keeps them, so this is most of what an
// idle player costs.
constexpr uint32_t RingChunks = 8;
// How long a waiting feeder or offline render sleeps before looking again.
constexpr auto WaitSlice = std::chrono::milliseconds(10);

int64_t convertTime(int64_t sampleTime, double from, double to)
{
    if (from == to || from <= 0)
        return sampleTime;
    // The long double product keeps a large sample time times a rate from overflowing int64.
    return std::llround(static_cast<long double>(sampleTime) * to / from);
}

}

std::shared_ptr<PlayerNode> PlayerNode::create()
{
    return std::make_shared<PlayerNode>(Passkey());
}

PlayerNode::PlayerNode(Passkey)
    : m_impl(std::make_shared<Impl>())
{
}

PlayerNode::~PlayerNode() = default;

// The quit flag is set and the feeder woken under the mutex, but the join happens after unlocking:
// the feeder's loop takes the same mutex and could not finish while it is held here.
PlayerNode::Impl::~Impl()
{
    std::unique_lock lock(mutex);
    m_quit = true;
    feederWake.wake();
    std::thread feeder = std::move(m_feeder);
    lock.unlock();
    if (feeder.joinable())
        feeder.join();
}

void PlayerNode::scheduleFile(const std::shared_ptr<AudioFile>& file)
{
    // A null file is passed on with length 0 so that schedule raises its error.
    m_impl->schedule(file, 0, file ? file->length() : 0);
}

void PlayerNode::scheduleSegment(const std::shared_ptr<AudioFile>& file, int64_t startFrame, uint32_t frameCount)
{
    m_impl->schedule(file, startFrame, frameCount);
}

void PlayerNode::play()
{
    m_impl->play();
    // A parked engine output comes back for a player that plays.
    if (auto engine = this->engine())
        engine->wakeOutput();
}

void PlayerNode::pause()
{
    m_impl->pause();
}

void PlayerNode::stop()
{
    m_impl->stop();
}

bool PlayerNode::isPlaying() const
{
    return m_impl->playing();
}

std::optional<AudioTime> PlayerNode::lastRenderTime() const
{
    return m_impl->lastRenderTime();
}

std::optional<AudioTime> PlayerNode::playerTimeForNodeTime(const AudioTime& nodeTime) const
{
    return m_impl->playerTime(nodeTime);
}

void PlayerNode::Impl::schedule(const std::shared_ptr<AudioFile>& file, int64_t startFrame, int64_t frameCount)
{
    // Only a null file is refused here; a range outside the file is trimmed below instead.
    if (!file)
        throw foundation::Error::make(AudioEngineErrorDomain, static_cast<long>(AudioEngineError::InvalidConnection), "A player can only schedule an open audio file.");
    // Frames outside the file are not there to play.
    int64_t length = file->length();
    int64_t start = std::clamp<int64_t>(startFrame, 0, length);
    // With 1000 frames, start 900 and count 500 give 900 to 1000; start 1200 clamps to 1000, an
    // empty range that schedules nothing.
    int64_t end = start + std::clamp<int64_t>(frameCount, 0, length - start);
    if (end <= start)
        return;
    std::lock_guard lock(mutex);
    // The new segment's next frame to decode is its start; ids grow from 1, so a held decode can
    // be matched to the segment it came from.
    m_segments.push_back({ m_nextSegmentId++, file, start, start, end });
    // The render thread reads only this count, never the deque.
    pendingSegments.store(uint32_t(m_segments.size()), std::memory_order_release);
    startFeederLocked();
}

void PlayerNode::Impl::play()
{
    std::lock_guard lock(mutex);
    // The player's time restarts from what it played (0 after a stop) at
    // the next render.
    if (state.load() != State::Playing) {
        // Only a change into Playing takes a new run, so play while playing keeps the current
        // anchor.
        run.fetch_add(1, std::memory_order_acq_rel);
        state.store(State::Playing, std::memory_order_release);
    }
    startFeederLocked();
    // Wakes a feeder that may be sleeping on a full ring.
    feederWake.wake();
}

void PlayerNode::Impl::pause()
{
    std::lock_guard lock(mutex);
    if (state.load() == State::Playing) {
        // The time holds at what it read at the last render.
        Rendered rendered = m_rendered.read();
        std::optional<int64_t> renderTime;
        // A render time from an older epoch is left out, so the paused time falls back to the
        // frames played.
        if (rendered.hasRenderTime && rendered.epoch == epoch.load())
            renderTime = rendered.renderTime;
        m_pausedTime = currentFramesLocked(rendered, renderTime);
        state.store(State::Paused, std::memory_order_release);
    }
    feederWake.wake();
    // Wakes an offline render waiting for frames so it sees the pause and returns.
    framesReady.wake();
}

void PlayerNode::Impl::stop()
{
    std::lock_guard lock(mutex);
    stopLocked();
}

void PlayerNode::Impl::stopLocked()
{
    m_segments.clear();
    pendingSegments.store(0, std::memory_order_release);
    // The new generation makes the render skip ring frames, and the feeder drop held frames, from
    // before the stop.
    generation.fetch_add(1, std::memory_order_acq_rel);
    state.store(State::Stopped, std::memory_order_release);
    feederWake.wake();
    framesReady.wake();
}

// The player's time in engine frames: while playing and anchored, from the
// render time; before the first render of a start, what it had played.
int64_t PlayerNode::Impl::currentFramesLocked(const Rendered& rendered, std::optional<int64_t> nodeTime) const
{
    uint32_t currentGeneration = generation.load();
    // A record from before the last stop counts as nothing played.
    int64_t frames = rendered.generation == currentGeneration ? rendered.playedFrames : 0;
    bool anchored = rendered.anchored && rendered.anchorRun == run.load() && rendered.generation == currentGeneration && rendered.epoch == epoch.load();
    if (anchored && nodeTime)
        frames = rendered.anchorPlayerTime + *nodeTime - rendered.anchorNodeTime;
    return frames;
}

std::optional<AudioTime> PlayerNode::Impl::lastRenderTime()
{
    std::lock_guard lock(mutex);
    if (!connected.load())
        return std::nullopt;
    Rendered rendered = m_rendered.read();
    // A render time from before a connect, disconnect or engine stop is void.
    if (!rendered.hasRenderTime || rendered.epoch != epoch.load())
        return std::nullopt;
    return AudioTime { rendered.renderTime, m_engineRate };
}

std::optional<AudioTime> PlayerNode::Impl::playerTime(const AudioTime& nodeTime)
{
    std::lock_guard lock(mutex);
    State now = state.load();
    if (!connected.load() || now == State::Stopped)
        return std::nullopt;
    int64_t frames = m_pausedTime;
    if (now == State::Playing)
        frames = currentFramesLocked(m_rendered.read(), convertTime(nodeTime.sampleTime, nodeTime.sampleRate, m_engineRate));
    return AudioTime { convertTime(frames, m_engineRate, m_format.sampleRate), m_format.sampleRate };
}

std::shared_ptr<FrameRing> PlayerNode::Impl::connect(AudioFormat newFormat, double newEngineRate)
{
    std::lock_guard lock(mutex);
    // Reconnecting with the same format and rate keeps the ring, the schedule and the playback.
    if (connected.load() && m_format == newFormat && m_engineRate == newEngineRate)
        return m_ring;
    stopLocked();
    m_format = newFormat;
    m_engineRate = newEngineRate;
    // A new format takes a new ring of RingChunks chunks; the feeder writes through its own
    // shared_ptr copy, so an old ring it is still writing stays alive.
    m_ring = std::make_shared<FrameRing>(newFormat.channelCount, RingChunks);
    // The new epoch voids the render time published under the old connection.
    epoch.fetch_add(1, std::memory_order_acq_rel);
    connected.store(true, std::memory_order_release);
    return m_ring;
}

void PlayerNode::Impl::disconnect()
{
    std::lock_guard lock(mutex);
    stopLocked();
    connected.store(false, std::memory_order_release);
    epoch.fetch_add(1, std::memory_order_acq_rel);
}

void PlayerNode::Impl::engineStopped()
{
    std::lock_guard lock(mutex);
    engineRunning = false;
    // Voiding the render time and waking the feeder lets a feeder stuck on a full ring see
    // engineRunning false and end.
    epoch.fetch_add(1, std::memory_order_acq_rel);
    feederWake.wake();
}

void PlayerNode::Impl::engineStarted()
{
    std::lock_guard lock(mutex);
    engineRunning = true;
    // May start again a feeder that ended while the engine was stopped.
    startFeederLocked();
}

void PlayerNode::Impl::RenderedRecord::publish(const Rendered& r)
{
    // There is one writer, so the sequence is read relaxed. It goes odd before the field stores
    // and even after; the release fence orders the odd store before the field stores.
    uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_epoch.store(r.epoch, std::memory_order_relaxed);
    m_generation.store(r.generation, std::memory_order_relaxed);
    m_hasRenderTime.store(r.hasRenderTime, std::memory_order_relaxed);
    m_renderTime.store(r.renderTime, std::memory_order_relaxed);
    m_anchored.store(r.anchored, std::memory_order_relaxed);
    m_anchorRun.store(r.anchorRun, std::memory_order_relaxed);
    m_anchorNodeTime.store(r.anchorNodeTime, std::memory_order_relaxed);
    m_anchorPlayerTime.store(r.anchorPlayerTime, std::memory_order_relaxed);
    m_playedFrames.store(r.playedFrames, std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
}

PlayerNode::Impl::Rendered PlayerNode::Impl::RenderedRecord::read() const
{
    Rendered r;
    for (;;) {
        // Retries while the sequence is odd (a publish under way) or changed between its two
        // loads, so the copy returned is one whole publish.
        uint32_t before = m_sequence.load(std::memory_order_acquire);
        if (before % 2)
            continue; // the render thread is writing it: a few stores
        r.epoch = m_epoch.load(std::memory_order_relaxed);
        r.generation = m_generation.load(std::memory_order_relaxed);
        r.hasRenderTime = m_hasRenderTime.load(std::memory_order_relaxed);
        r.renderTime = m_renderTime.load(std::memory_order_relaxed);
        r.anchored = m_anchored.load(std::memory_order_relaxed);
        r.anchorRun = m_anchorRun.load(std::memory_order_relaxed);
        r.anchorNodeTime = m_anchorNodeTime.load(std::memory_order_relaxed);
        r.anchorPlayerTime = m_anchorPlayerTime.load(std::memory_order_relaxed);
        r.playedFrames = m_playedFrames.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_sequence.load(std::memory_order_relaxed) == before)
            return r;
    }
}

void PlayerNode::Impl::render(FrameRing& ring, float* const* out, uint32_t outChannels, uint32_t frames, int64_t sampleTime, bool offline, const std::atomic<bool>& abandon)
{
    if (!connected.load(std::memory_order_acquire))
        return;
    // m_rendering belongs to the render thread alone; user threads see only the copies published
    // into m_rendered.
    Rendered& r = m_rendering;
    const uint32_t currentEpoch = epoch.load(std::memory_order_acquire);
    const uint32_t currentGeneration = generation.load(std::memory_order_acquire);
    const uint32_t currentRun = run.load(std::memory_order_acquire);
    // The transport is read once, so one render works from these values even if a user thread
    // changes them meanwhile.
    const State currentState = state.load(std::memory_order_acquire);
    if (r.epoch != currentEpoch) {
        r.epoch = currentEpoch;
        // A new epoch drops the anchor, so time re-anchors at the next played render.
        r.anchored = false;
    }
    if (r.generation != currentGeneration) {
        r.generation = currentGeneration;
        // A stop restarts the played count at 0.
        r.playedFrames = 0;
        r.anchored = false;
    }
    r.hasRenderTime = true;
    r.renderTime = sampleTime;
    // Stopped or paused, the render adds nothing to out but still publishes its render time.
    if (currentState != State::Playing) {
        m_rendered.publish(r);
        return;
    }
    if (!r.anchored || r.anchorRun != currentRun) {
        // Starting in real time before the feeder has decoded anything: wait
        // for the first frames rather than count silence as played.
        if (!offline && !ring.hasFrames(currentGeneration) && pendingSegments.load(std::memory_order_acquire) > 0) {
            // Publishing without anchoring leaves playedFrames and the player's time unchanged
            // until frames arrive.
            m_rendered.publish(r);
            return;
        }
        r.anchored = true;
        r.anchorRun = currentRun;
        r.anchorNodeTime = sampleTime;
        // The anchor maps this render's first sample to the frames already played, so a resumed
        // player continues from where it paused.
        r.anchorPlayerTime = r.playedFrames;
    }
    uint32_t done = 0;
    while (done < frames) {
        // mixInto adds frames into out from offset done and returns how many it took.
        done += ring.mixInto(out, outChannels, done, frames - done, currentGeneration);
        // Real time never waits: one pass, and any shortfall stays silent.
        if (done == frames || !offline)
            break;
        // What is missing is silence after the schedule, or (in real time) a
        // feeder that fell behind.
        uint32_t ticket = framesReady.ticket();
        if (pendingSegments.load(std::memory_order_acquire) == 0) {
            // Nothing more is pending, so one last pass takes what the feeder wrote since, and the
            // rest stays silent.
            done += ring.mixInto(out, outChannels, done, frames - done, currentGeneration);
            break;
        }
        // A pause, stop or abandon request ends the wait, leaving the rest silent.
        if (state.load() != State::Playing || generation.load() != currentGeneration || abandon.load())
            break;
        feederWake.wake();
        if (!ring.hasFrames(currentGeneration))
            framesReady.waitUnless(ticket, WaitSlice);
    }
    // A real-time shortfall with segments still pending counts as starved; one past the end of the
    // schedule does not.
    if (done < frames && !offline && pendingSegments.load(std::memory_order_relaxed) > 0)
        noteStarvedRender();
    // The feeder is woken only once refillChunks chunks are free, a quarter of the ring but at
    // least one: with 8 chunks, 2.
    if (feederWaiting.load(std::memory_order_acquire) && ring.freeChunks() >= refillChunks(ring))
        feederWake.wake();
    // Counts the whole request, gaps included, so the player's time follows the engine's clock.
    r.playedFrames += frames;
    m_rendered.publish(r);
}

void PlayerNode::Impl::startFeederLocked()
{
    // No feeder while one runs, after quit, when disconnected or with nothing scheduled.
    if (m_feederRunning || m_quit || !connected.load() || m_segments.empty())
        return;
    // The last run has ended, or is about to: it said so under the mutex.
    if (m_feeder.joinable())
        m_feeder.join();
    m_feederRunning = true;
    m_feeder = std::thread([this] {
        pthread_setname_np(pthread_self(), "av-feeder");
        // Real time, just below the render thread when the system allows it:
        // a feeder that waits behind busy threads leaves holes in the sound.
        // It sleeps once the ring is full, so it never holds a core long.
        if (outputMode() != OutputMode::Offline) {
            sched_param priority {};
            priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 5;
            // The result is not checked: without the right to real-time scheduling the feeder
            // keeps its default policy.
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
        }
        feed();
    });
}

bool PlayerNode::Impl::writeHeld(FrameRing& ring)
{
    // count is frames per channel; the held frames are planar.
    size_t count = m_held.frames.empty() ? 0 : m_held.frames[0].size();
    while (m_held.written < count) {
        if (generation.load(std::memory_order_acquire) != m_held.generation)
            return true; // stopped meanwhile: nobody wants them
        // Writes at most one chunk at a time and wakes the render after each, so a waiting offline
        // render can go on before all are in.
        uint32_t wrote = ring.write(m_held.frames, m_held.written, uint32_t(std::min<size_t>(count - m_held.written, FrameRing::ChunkFrames)), m_held.generation);
        // On a full ring the rest stays held, and written marks where to resume.
        if (wrote == 0)
            return false;
        m_held.written += wrote;
        framesReady.wake();
    }
    return true;
}

void PlayerNode::Impl::feed()
{
    std::unique_lock lock(mutex);
    std::unique_ptr<PCMBuffer> input;
    // Clears the running flag under the mutex so startFeederLocked can start the next run; frames
    // still to be written are kept for it.
    auto endRun = [&] {
        m_feederRunning = false;
        // What a parked player keeps is the ring and a decoded step at most.
        if (!m_held.holding)
            m_held.frames = {};
    };
    while (!m_quit) {
        // A copy of the shared_ptr, so a connect replacing m_ring while the lock is released does
        // not free the ring being written.
        std::shared_ptr<FrameRing> ring = m_ring;
        if (m_held.holding) {
            lock.unlock();
            uint32_t ticket = feederWake.ticket();
            // Set before writing, so a render that frees room sees it and wakes the feeder.
            feederWaiting.store(true, std::memory_order_release);
            bool done = writeHeld(*ring);
            lock.lock();
            if (!done) {
                // The ring is full. Playing, the render makes room soon;
                // otherwise nothing will until the player plays.
                if (state.load() != State::Playing || !engineRunning.load()) {
                    feederWaiting.store(false);
                    return endRun();
                }
                lock.unlock();
                feederWake.waitUnless(ticket, WaitSlice);
                lock.lock();
                feederWaiting.store(false);
                continue;
            }
            feederWaiting.store(false);
            m_held.holding = false;
            // The segment advances only if no stop came and it is still the one decoded from;
            // otherwise the held frames belonged to a dropped schedule.
            if (generation.load() == m_held.generation && !m_segments.empty() && m_segments.front().id == m_held.segmentId) {
                // next moves by input frames read, not by the rate-converted frames written.
                m_segments.front().next += m_held.got;
                if (m_held.ended) {
                    m_segments.pop_front();
                    pendingSegments.store(uint32_t(m_segments.size()), std::memory_order_release);
                }
            }
            framesReady.wake();
            continue;
        }
        if (!connected.load() || m_segments.empty())
            return endRun();

        // Not playing, decode only what fits: a player parked with decoded
        // frames still in hand would keep them, and their memory.
        uint32_t room = ring->freeChunks() > 1 ? (ring->freeChunks() - 1) * FrameRing::ChunkFrames : 0;
        bool playingNow = state.load() == State::Playing;
        if (!playingNow && room < FrameRing::ChunkFrames)
            return endRun();

        // The segment's fields are copied while locked, since a stop may clear the deque once the
        // lock is released.
        const Segment& segment = m_segments.front();
        const uint64_t segmentId = segment.id;
        const uint32_t startGeneration = generation.load();
        const std::shared_ptr<AudioFile> file = segment.file;
        const int64_t position = segment.next;
        const int64_t left = segment.end - segment.next;
        const int64_t total = segment.end - segment.start;
        const AudioFormat target { m_engineRate, m_format.channelCount };
        lock.unlock();

        const AudioFormat& source = file->processingFormat();
        uint32_t got = 0;
        bool ended = true;
        for (auto& channel : m_held.frames)
            channel.clear();
        try {
            // One converter serves a whole segment: begin is given the segment's full length, so
            // output across all its steps totals the rate-scaled count.
            if (segmentId != m_held.convertingSegment || !m_held.converter) {
                m_held.converter = std::make_unique<RateConverter>(source, target);
                m_held.converter->begin(total);
                m_held.convertingSegment = segmentId;
            }
            // The input buffer is reused across steps and remade only when the source format
            // changes.
            if (!input || !(input->format() == source))
                input = std::make_unique<PCMBuffer>(source, FeedFrames);
            double output = playingNow ? MaxFeedOutput : std::min<double>(MaxFeedOutput, room);
            // A step's input frames are the output budget scaled back by the rate ratio, clamped
            // to 1..FeedFrames. Playing, 44.1 kHz into 48 kHz: 16384 * 44100 / 48000 = 15052,
            // clamped to 4096. Not playing with room 2048: 1881.
            int64_t step = std::clamp<int64_t>(static_cast<int64_t>(output * source.sampleRate / target.sampleRate), 1, FeedFrames);
            uint32_t want = static_cast<uint32_t>(std::min<int64_t>(left, step));
            got = file->read(*input, position, want);
            if (got > 0)
                m_held.converter->convert(input->floatChannelData(), got, m_held.frames);
            // A file that ends early ends its segment there.
            ended = got < want || got == left;
            if (got < want)
                m_held.converter->finish(m_held.frames);
        } catch (const std::exception& error) {
            // A decode failure is reported and ends the segment with nothing from this step, so
            // the rest of the schedule still plays.
            foundation::printDiagnostic(std::string("audio player: cannot decode ") + file->url().absoluteString() + ": " + error.what());
            for (auto& channel : m_held.frames)
                channel.clear();
            got = 0;
            ended = true;
        }
        // An ended segment drops its converter, so the next segment starts a fresh one.
        if (ended)
            m_held.converter.reset();
        m_held.written = 0;
        m_held.generation = startGeneration;
        m_held.segmentId = segmentId;
        m_held.got = got;
        m_held.ended = ended;
        // The holding branch at the top of the loop writes these frames to the ring and then
        // advances the segment.
        m_held.holding = true;
        lock.lock();
    }
    // Reached only on quit; every other exit returns from inside the loop.
    endRun();
}

}
