#pragma once
// The main mixer's insides, shared with the engine. Internal.

#include "av/Audio.h"
#include "av/TapThread.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace av {

struct MixerNode::Impl : std::enable_shared_from_this<MixerNode::Impl> {
    Impl(AudioFormat format, std::shared_ptr<TapThread> tapThread)
        : format(format)
        , tapThread(std::move(tapThread))
    {
    }

    // Render thread: collects the rendered frames into tap blocks and hands
    // each full one to the tap thread. True when a block was handed over.
    bool capture(const float* const* channels, uint32_t frames, int64_t sampleTime);
    // Drops a partly filled block (the engine stopped). Not while rendering.
    void resetCapture();

    const AudioFormat format;
    const std::shared_ptr<TapThread> tapThread;

    std::mutex mutex;
    std::condition_variable delivered;
    struct Tap {
        uint64_t id;
        uint32_t frameCount;
        std::shared_ptr<TapBlock> block;
    };
    std::optional<Tap> tap;
    uint64_t nextTapId { 1 };
    uint64_t deliveringTapId { 0 };

private:
    void deliver(uint64_t tapId, const std::shared_ptr<PCMBuffer>& buffer, AudioTime when);

    // The block being filled: render thread only.
    uint64_t m_fillingTapId { 0 };
    std::shared_ptr<PCMBuffer> m_filling;
    int64_t m_fillingStart { 0 };
};

}
