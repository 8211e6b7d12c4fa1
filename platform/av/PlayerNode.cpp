#include "av/PlayerNodeImpl.h"
#include "av/RateConverter.h"

#include "foundation/Console.h"

#include <chrono>
#include <cmath>

namespace av {
namespace {

// Input frames decoded per step of the feeder, and the most frames a step
// may make after rate conversion.
constexpr uint32_t FeedFrames = 4096;
constexpr double MaxFeedOutput = 16384;
// Decoded frames held ahead of the render thread: about a second.
constexpr double RingSeconds = 1.0;
constexpr uint32_t SmallestRing = 16384;

int64_t convertTime(int64_t sampleTime, double from, double to)
{
    if (from == to || from <= 0)
        return sampleTime;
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
    m_impl->feeder = std::thread([impl = m_impl] { impl->feed(); });
}

PlayerNode::~PlayerNode()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->quit = true;
        m_impl->wakeAll();
    }
    m_impl->feeder.join();
}

void PlayerNode::scheduleFile(const std::shared_ptr<AudioFile>& file)
{
    m_impl->schedule(file, 0, file ? file->length() : 0);
}

void PlayerNode::scheduleSegment(const std::shared_ptr<AudioFile>& file, int64_t startFrame, uint32_t frameCount)
{
    m_impl->schedule(file, startFrame, frameCount);
}

void PlayerNode::Impl::schedule(const std::shared_ptr<AudioFile>& file, int64_t startFrame, int64_t frameCount)
{
    if (!file)
        throw foundation::Error::make(AudioEngineErrorDomain, static_cast<long>(AudioEngineError::InvalidConnection), "A player can only schedule an open audio file.");
    // Frames outside the file are not there to play.
    int64_t length = file->length();
    int64_t start = std::clamp<int64_t>(startFrame, 0, length);
    int64_t end = start + std::clamp<int64_t>(frameCount, 0, length - start);
    if (end <= start)
        return;
    std::lock_guard lock(mutex);
    segments.push_back({ nextSegmentId++, file, start, start, end });
    wakeAll();
}

void PlayerNode::play()
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->state == Impl::State::Stopped)
        m_impl->playedFrames = 0;
    // The player's time restarts from playedFrames at the next render.
    if (m_impl->state != Impl::State::Playing)
        m_impl->anchored = false;
    m_impl->state = Impl::State::Playing;
    m_impl->wakeAll();
}

void PlayerNode::pause()
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->state == Impl::State::Playing) {
        // The time holds at what it read at the last render.
        Impl& impl = *m_impl;
        impl.pausedTime = impl.anchored && impl.lastRenderTime ? impl.anchorPlayerTime + *impl.lastRenderTime - impl.anchorNodeTime : impl.playedFrames;
        impl.state = Impl::State::Paused;
        impl.anchored = false;
    }
    m_impl->wakeAll();
}

void PlayerNode::stop()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->stopLocked();
}

void PlayerNode::Impl::stopLocked()
{
    segments.clear();
    if (ring)
        ring->clear();
    ++generation;
    state = State::Stopped;
    playedFrames = 0;
    anchored = false;
    wakeAll();
}

void PlayerNode::Impl::wakeAll()
{
    feederWake.notify_all();
    framesReady.notify_all();
}

bool PlayerNode::isPlaying() const
{
    return m_impl->playing();
}

bool PlayerNode::Impl::playing()
{
    std::lock_guard lock(mutex);
    return state == State::Playing;
}

std::optional<AudioTime> PlayerNode::lastRenderTime() const
{
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->connected || !m_impl->lastRenderTime)
        return std::nullopt;
    return AudioTime { *m_impl->lastRenderTime, m_impl->engineRate };
}

std::optional<AudioTime> PlayerNode::playerTimeForNodeTime(const AudioTime& nodeTime) const
{
    std::lock_guard lock(m_impl->mutex);
    const Impl& impl = *m_impl;
    if (!impl.connected || impl.state == Impl::State::Stopped)
        return std::nullopt;
    int64_t frames = impl.state == Impl::State::Paused ? impl.pausedTime : impl.playedFrames;
    if (impl.state == Impl::State::Playing && impl.anchored)
        frames = impl.anchorPlayerTime + convertTime(nodeTime.sampleTime, nodeTime.sampleRate, impl.engineRate) - impl.anchorNodeTime;
    return AudioTime { convertTime(frames, impl.engineRate, impl.format.sampleRate), impl.format.sampleRate };
}

void PlayerNode::Impl::connect(AudioFormat newFormat, double newEngineRate)
{
    std::lock_guard lock(mutex);
    if (connected && format == newFormat && engineRate == newEngineRate)
        return;
    stopLocked();
    format = newFormat;
    engineRate = newEngineRate;
    uint32_t capacity = std::max(SmallestRing, static_cast<uint32_t>(newEngineRate * RingSeconds));
    ring = std::make_unique<FrameRing>(newFormat.channelCount, capacity);
    connected = true;
    lastRenderTime.reset();
}

void PlayerNode::Impl::disconnect()
{
    std::lock_guard lock(mutex);
    stopLocked();
    connected = false;
    lastRenderTime.reset();
}

void PlayerNode::Impl::engineStopped()
{
    std::lock_guard lock(mutex);
    lastRenderTime.reset();
    anchored = false;
}

void PlayerNode::Impl::wake()
{
    std::lock_guard lock(mutex);
    wakeAll();
}

void PlayerNode::Impl::render(float* const* out, uint32_t outChannels, uint32_t frames, int64_t sampleTime, bool waitForDecoder, const std::atomic<bool>& abandon)
{
    std::unique_lock lock(mutex);
    if (!connected)
        return;
    lastRenderTime = sampleTime;
    if (state != State::Playing)
        return;
    if (!anchored) {
        // Starting in real time before the feeder has decoded anything: wait
        // for the first frames rather than count silence as played.
        if (!waitForDecoder && ring->available() == 0 && !segments.empty())
            return;
        anchored = true;
        anchorNodeTime = sampleTime;
        anchorPlayerTime = playedFrames;
    }
    uint64_t startGeneration = generation;
    uint32_t done = 0;
    while (done < frames) {
        done += ring->mixInto(out, outChannels, done, frames - done);
        if (feederWaiting && ring->space() >= refillThreshold())
            feederWake.notify_one();
        // What is missing is silence after the schedule, or (in real time) a
        // feeder that fell behind.
        if (done == frames || segments.empty() || !waitForDecoder)
            break;
        if (feederWaiting)
            feederWake.notify_one();
        renderWaiting = true;
        framesReady.wait_for(lock, std::chrono::milliseconds(10), [&] {
            return ring->available() > 0 || segments.empty() || state != State::Playing || generation != startGeneration || abandon.load();
        });
        renderWaiting = false;
        if (state != State::Playing || generation != startGeneration || abandon.load())
            break;
    }
    playedFrames += frames;
}

void PlayerNode::Impl::feed()
{
    std::unique_ptr<RateConverter> converter;
    uint64_t convertingSegment = 0;
    std::unique_ptr<PCMBuffer> input;
    std::vector<std::vector<float>> converted;

    std::unique_lock lock(mutex);
    while (true) {
        feederWaiting = true;
        feederWake.wait(lock, [&] { return quit || (connected && !segments.empty() && ring->space() >= refillThreshold()); });
        feederWaiting = false;
        if (quit)
            return;
        const Segment& segment = segments.front();
        const uint64_t segmentId = segment.id;
        const uint64_t startGeneration = generation;
        const std::shared_ptr<AudioFile> file = segment.file;
        const int64_t position = segment.next;
        const int64_t left = segment.end - segment.next;
        const int64_t total = segment.end - segment.start;
        const AudioFormat target { engineRate, format.channelCount };
        lock.unlock();

        const AudioFormat& source = file->processingFormat();
        uint32_t got = 0;
        bool ended = true;
        for (auto& channel : converted)
            channel.clear();
        try {
            if (segmentId != convertingSegment) {
                converter = std::make_unique<RateConverter>(source, target);
                converter->begin(total);
                convertingSegment = segmentId;
            }
            if (!input || !(input->format() == source))
                input = std::make_unique<PCMBuffer>(source, FeedFrames);
            int64_t step = std::clamp<int64_t>(static_cast<int64_t>(MaxFeedOutput * source.sampleRate / target.sampleRate), 1, FeedFrames);
            uint32_t want = static_cast<uint32_t>(std::min<int64_t>(left, step));
            got = file->read(*input, position, want);
            if (got > 0)
                converter->convert(input->floatChannelData(), got, converted);
            // A file that ends early ends its segment there.
            ended = got < want || got == left;
            if (got < want)
                converter->finish(converted);
        } catch (const std::exception& error) {
            foundation::printDiagnostic(std::string("audio player: cannot decode ") + file->url().absoluteString() + ": " + error.what());
            got = 0;
            ended = true;
        }

        lock.lock();
        size_t count = converted.empty() ? 0 : converted[0].size();
        for (size_t offset = 0; offset < count && !quit && generation == startGeneration;) {
            offset += ring->write(converted, offset, static_cast<uint32_t>(count - offset));
            if (renderWaiting)
                framesReady.notify_all();
            if (offset < count) {
                uint32_t wanted = std::min<uint32_t>(refillThreshold(), static_cast<uint32_t>(count - offset));
                feederWaiting = true;
                feederWake.wait(lock, [&] { return quit || generation != startGeneration || ring->space() >= wanted; });
                feederWaiting = false;
            }
        }
        if (quit)
            return;
        if (generation != startGeneration)
            continue; // stopped meanwhile: that work is void
        segments.front().next += got;
        if (ended)
            segments.pop_front();
        if (renderWaiting)
            framesReady.notify_all();
    }
}

}
