#pragma once
// The main mixer's insides, shared with the engine. Internal.
//
// Each installed tap has a pool of blocks made ahead of time. The render
// thread fills a free block and hands it to the tap thread through a
// single-writer single-reader ring of block numbers; the tap thread gives it
// back through another. The render thread neither locks nor allocates. The
// pool's memory is let go while the engine's output is parked.

#include "av/Audio.h"
#include "av/TapThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace av {

// Block numbers from one thread to another, no lock.
class SlotRing {
public:
    void reset(uint32_t capacity)
    {
        m_slots.assign(capacity, 0);
        m_written.store(0);
        m_taken.store(0);
    }
    bool push(uint32_t slot)
    {
        uint64_t written = m_written.load(std::memory_order_relaxed);
        if (written - m_taken.load(std::memory_order_acquire) >= m_slots.size())
            return false;
        m_slots[written % m_slots.size()] = slot;
        m_written.store(written + 1, std::memory_order_release);
        return true;
    }
    bool pop(uint32_t& slot)
    {
        uint64_t taken = m_taken.load(std::memory_order_relaxed);
        if (taken == m_written.load(std::memory_order_acquire))
            return false;
        slot = m_slots[taken % m_slots.size()];
        m_taken.store(taken + 1, std::memory_order_release);
        return true;
    }

private:
    std::vector<uint32_t> m_slots;
    std::atomic<uint64_t> m_written { 0 };
    std::atomic<uint64_t> m_taken { 0 };
};

// One installed tap's blocks.
struct TapPool {
    static constexpr uint32_t Blocks = 16;

    TapPool(uint64_t id, uint32_t frameCount, AudioFormat format, MixerNode::TapBlock block)
        : id(id)
        , frameCount(frameCount)
        , format(format)
        , block(std::make_shared<MixerNode::TapBlock>(std::move(block)))
    {
    }
    // Only while nothing renders and the tap thread is not running.
    void allocate();
    void release();

    const uint64_t id;
    const uint32_t frameCount;
    const AudioFormat format;
    // Under the mixer's mutex; let go when the tap is removed.
    std::shared_ptr<MixerNode::TapBlock> block;
    std::atomic<bool> removed { false };

    std::vector<std::shared_ptr<PCMBuffer>> buffers; // empty while let go
    std::vector<int64_t> startTimes;
    SlotRing filled; // render thread to tap thread
    SlotRing free;   // tap thread to render thread
    int32_t filling { -1 };      // render thread
    uint32_t discarding { 0 };   // render thread: frames left of a dropped block
    // While let go: the block the render had begun, kept to go on with.
    std::shared_ptr<PCMBuffer> partial;
    int64_t partialStart { 0 };
};

struct MixerNode::Impl : std::enable_shared_from_this<MixerNode::Impl> {
    // With its tap thread, which holds the mixer weakly.
    static std::shared_ptr<Impl> create(AudioFormat format);
    explicit Impl(AudioFormat format)
        : format(format)
    {
    }

    // Render thread: collects the rendered frames into blocks of `pool` and
    // hands each full one to the tap thread. True when a block was handed over.
    bool capture(TapPool* pool, const float* const* channels, uint32_t frames, int64_t sampleTime);
    // Drops a partly filled block (the engine stopped). Not while rendering.
    void resetCapture(TapPool* pool);

    // The tap to render into, for the engine's next graph.
    std::shared_ptr<TapPool> currentTap();

    const AudioFormat format;
    std::unique_ptr<TapThread> tapThread;
    // Called after a tap is installed or removed: the engine publishes a new graph.
    std::function<void()> tapsChanged;

    std::mutex mutex;
    std::condition_variable delivered;
    std::shared_ptr<TapPool> tap;                 // the installed one
    std::vector<std::shared_ptr<TapPool>> pools;  // with blocks that may still come
    uint64_t nextTapId { 1 };
    uint64_t deliveringTapId { 0 };

private:
    uint64_t drain();
    void deliver(TapPool& pool, uint32_t slot);
    void prepare();
    void releaseBlocks();
};

}
