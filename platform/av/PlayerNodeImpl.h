#pragma once
// A player's insides, shared with the engine's render thread and the
// player's feeder thread. Internal.
//
// The feeder decodes the schedule ahead into a ring of frames in the render
// format (the engine's rate, the connection's channels); the render thread
// takes frames from the ring and never touches a file. The render thread
// takes no lock: it reads the player's transport (state, run, generation)
// from atomics, takes frames from a single-writer single-reader ring, and
// publishes what it rendered (its render time, the player's time) as a
// sequence-locked record that user threads read. A stop bumps the generation,
// so the feeder drops what it was decoding and the render skips what the
// feeder had decoded before.
//
// The feeder thread runs only while there is decoding to do: it ends once the
// schedule is decoded, or once the ring is full while the player is not
// playing, and play or a new schedule starts it again.

#include "av/Audio.h"
#include "av/FrameRing.h"
#include "av/RateConverter.h"
#include "av/Wakeup.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace av {

struct PlayerNode::Impl {
    enum class State : uint32_t { Stopped, Playing, Paused };

    ~Impl();

    // Engine, under its graph lock: the player renders in `format`'s channels
    // at `engineRate`. Another format stops the player. Returns the ring the
    // render thread reads.
    std::shared_ptr<FrameRing> connect(AudioFormat format, double engineRate);
    void disconnect();
    std::shared_ptr<FrameRing> ring()
    {
        std::lock_guard lock(mutex);
        return m_ring;
    }
    // The engine stopped: no render time until it renders again, and no
    // feeder waiting for room. Started: the feeder may be needed again.
    void engineStopped();
    void engineStarted();

    // User threads.
    void schedule(const std::shared_ptr<AudioFile>& file, int64_t startFrame, int64_t frameCount);
    void play();
    void pause();
    void stop();
    std::optional<AudioTime> lastRenderTime();
    std::optional<AudioTime> playerTime(const AudioTime& nodeTime);

    // Any thread, the render thread included.
    bool playing() const { return state.load(std::memory_order_acquire) == State::Playing; }

    // Render thread: adds `frames` frames from `ring` to `out`. Offline it
    // waits for frames still being decoded rather than leave a gap.
    void render(FrameRing& ring, float* const* out, uint32_t outChannels, uint32_t frames, int64_t sampleTime, bool offline, const std::atomic<bool>& abandon);
    // Wakes an offline render waiting for frames. Any thread.
    void wake() { framesReady.wake(); }

    // Guards what user threads and the feeder share; never the render thread.
    std::mutex mutex;

    // Transport, written under the mutex, read by the render thread.
    std::atomic<State> state { State::Stopped };
    std::atomic<uint32_t> run { 0 };        // a new one at each start or resume
    std::atomic<uint32_t> generation { 0 }; // a new one at each stop
    std::atomic<uint32_t> epoch { 0 };      // a new one when the render time is void
    std::atomic<bool> connected { false };
    std::atomic<uint32_t> pendingSegments { 0 }; // scheduled, not yet all decoded
    std::atomic<bool> engineRunning { false };
private:
    struct Segment {
        uint64_t id;
        std::shared_ptr<AudioFile> file;
        int64_t start;
        int64_t next; // the first frame not yet decoded
        int64_t end;
    };

    // What the render thread last rendered, for user threads.
    struct Rendered {
        uint32_t epoch { 0 };
        uint32_t generation { 0 };
        bool hasRenderTime { false };
        int64_t renderTime { 0 };
        bool anchored { false };
        uint32_t anchorRun { 0 };
        int64_t anchorNodeTime { 0 };
        int64_t anchorPlayerTime { 0 };
        int64_t playedFrames { 0 };
    };
    class RenderedRecord {
    public:
        void publish(const Rendered&);
        Rendered read() const;

    private:
        std::atomic<uint32_t> m_sequence { 0 };
        std::atomic<uint32_t> m_epoch { 0 }, m_generation { 0 }, m_anchorRun { 0 };
        std::atomic<bool> m_hasRenderTime { false }, m_anchored { false };
        std::atomic<int64_t> m_renderTime { 0 }, m_anchorNodeTime { 0 }, m_anchorPlayerTime { 0 }, m_playedFrames { 0 };
    };

    void stopLocked();
    int64_t currentFramesLocked(const Rendered&, std::optional<int64_t> nodeTime) const;
    void startFeederLocked();
    void feed(); // the feeder thread's loop
    // Feeder: writes what it holds into the ring; false when the ring filled up first.
    bool writeHeld(FrameRing& ring);
    uint32_t refillChunks(const FrameRing& ring) const { return std::max<uint32_t>(1, ring.chunkCount() / 4); }

    // Under the mutex.
    AudioFormat m_format;
    double m_engineRate { 0 };
    std::shared_ptr<FrameRing> m_ring;
    std::deque<Segment> m_segments;
    uint64_t m_nextSegmentId { 1 };
    int64_t m_pausedTime { 0 }; // paused: the time it read when it was paused
    bool m_quit { false };
    bool m_feederRunning { false };
    std::thread m_feeder;

    // The feeder's own, kept between its runs.
    struct Held {
        std::unique_ptr<RateConverter> converter;
        uint64_t convertingSegment { 0 };
        std::vector<std::vector<float>> frames; // decoded, not yet all in the ring
        size_t written { 0 };
        uint32_t generation { 0 };
        uint64_t segmentId { 0 };
        uint32_t got { 0 };    // input frames the held frames came from
        bool ended { false };  // they end their segment
        bool holding { false };
    } m_held;

    Wakeup feederWake;   // room in the ring, or a change of transport
    Wakeup framesReady;  // frames in the ring, or the schedule ran out
    std::atomic<bool> feederWaiting { false };

    // The render thread's own.
    Rendered m_rendering;
    RenderedRecord m_rendered;
};

}
