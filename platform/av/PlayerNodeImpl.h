#pragma once
// A player's insides, shared with the engine's render thread and the
// player's feeder thread. Internal.
//
// The feeder decodes the schedule ahead into a ring of frames in the render
// format (the engine's rate, the connection's channels); the render thread
// takes frames from the ring and never touches a file. A stop empties the
// ring and bumps the generation, so the feeder drops what it was decoding.

#include "av/Audio.h"
#include "av/FrameRing.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace av {

struct PlayerNode::Impl {
    // Engine, under its graph lock: the player renders in `format`'s channels
    // at `engineRate`. Another format stops the player.
    void connect(AudioFormat format, double engineRate);
    void disconnect();
    // The engine stopped: no render time until it renders again.
    void engineStopped();
    // Render thread: adds `frames` frames to `out`. With `waitForDecoder`
    // (offline) it waits for frames still being decoded rather than leave a gap.
    void render(float* const* out, uint32_t outChannels, uint32_t frames, int64_t sampleTime, bool waitForDecoder, const std::atomic<bool>& abandon);
    bool playing();
    void wake();

    void schedule(const std::shared_ptr<AudioFile>& file, int64_t startFrame, int64_t frameCount);
    void stopLocked();
    void feed(); // the feeder thread's loop

    enum class State { Stopped, Playing, Paused };

    // Room in the ring worth waking the feeder for: it then decodes in
    // long runs instead of a little after every render.
    uint32_t refillThreshold() const { return ring ? ring->capacity() / 4 : 0; }
    void wakeAll();

    std::mutex mutex;
    std::condition_variable feederWake;  // room in the ring, or new work
    std::condition_variable framesReady; // offline render waiting for frames
    bool feederWaiting { false };
    bool renderWaiting { false };
    bool quit { false };

    bool connected { false };
    AudioFormat format;
    double engineRate { 0 };
    std::unique_ptr<FrameRing> ring;

    struct Segment {
        uint64_t id;
        std::shared_ptr<AudioFile> file;
        int64_t start;
        int64_t next; // the first frame not yet decoded
        int64_t end;
    };
    std::deque<Segment> segments;
    uint64_t nextSegmentId { 1 };
    uint64_t generation { 0 };

    State state { State::Stopped };
    // Frames rendered while playing since the last start from a stop, at the
    // engine's rate; silence after the schedule ran out counts too.
    int64_t playedFrames { 0 };
    // Playing: the render time at which playedFrames was anchorPlayerTime.
    bool anchored { false };
    int64_t anchorNodeTime { 0 };
    int64_t anchorPlayerTime { 0 };
    std::optional<int64_t> lastRenderTime;
    // Paused: the time it read when it was paused.
    int64_t pausedTime { 0 };

    std::thread feeder;
};

}
