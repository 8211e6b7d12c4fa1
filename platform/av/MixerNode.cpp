/*
 * Implements the main mixer's tap. installTap and removeTap change the installed TapPool under the
 * mixer's mutex and then call tapsChanged. The render thread fills blocks through capture without
 * locking. The tap thread's drain delivers each full block to the tap block and returns it to the
 * free ring, and its prepare and releaseBlocks make or let go of the pools' blocks as it starts or
 * parks. A removed pool stays in pools until only that list holds it.
 */
#include "av/MixerNodeImpl.h"

#include "foundation/Console.h"

#include <algorithm>
#include <cstring>

namespace av {
namespace {

foundation::Error mixerError(AudioEngineError code, const std::string& description)
{
    return foundation::Error::make(AudioEngineErrorDomain, static_cast<long>(code), description);
}

void checkBus(int bus)
{
    if (bus != 0)
        throw mixerError(AudioEngineError::InvalidBus, "The mixer has one output bus, 0; there is no bus " + std::to_string(bus) + ".");
}

}

// Returns at once when blocks exist, so a second prepare changes nothing. Block 0 takes the
// partial buffer that release kept, so frames captured before parking go on into it.
void TapPool::allocate()
{
    if (!buffers.empty())
        return;
    for (uint32_t i = 0; i < Blocks; ++i)
        buffers.push_back(i == 0 && partial ? std::move(partial) : std::make_shared<PCMBuffer>(format, frameCount));
    startTimes.assign(Blocks, 0);
    filled.reset(Blocks);
    free.reset(Blocks);
    filling = -1;
    // A block the render had begun before the output parked goes on filling.
    if (buffers[0]->frameLength() > 0) {
        filling = 0;
        startTimes[0] = partialStart;
    }
    // With a resumed block 0, slots 1 to 15 go to the free ring; otherwise all 16 do.
    for (uint32_t i = filling == 0 ? 1 : 0; i < Blocks; ++i)
        free.push(i);
}

void TapPool::release()
{
    if (buffers.empty())
        return;
    // Only a block that holds frames is kept; full blocks still waiting in the rings are let go
    // with the rest.
    if (filling >= 0 && buffers[size_t(filling)]->frameLength() > 0) {
        partial = std::move(buffers[size_t(filling)]);
        partialStart = startTimes[size_t(filling)];
    }
    buffers = {};
    startTimes = {};
    filled.reset(0);
    free.reset(0);
    filling = -1;
}

std::shared_ptr<MixerNode::Impl> MixerNode::Impl::create(AudioFormat format)
{
    auto mixer = std::make_shared<Impl>(format);
    std::weak_ptr<Impl> weak = mixer;
    // Each callback locks a weak pointer, so the tap thread keeps the mixer alive only for the
    // length of a call; drain reports 0 once the mixer is gone.
    mixer->tapThread = std::make_unique<TapThread>(TapThread::Work {
        [weak] { auto mixer = weak.lock(); return mixer ? mixer->drain() : uint64_t(0); },
        [weak] { if (auto mixer = weak.lock()) mixer->prepare(); },
        [weak] { if (auto mixer = weak.lock()) mixer->releaseBlocks(); },
    });
    return mixer;
}

AudioFormat MixerNode::outputFormat(int bus) const
{
    checkBus(bus);
    return m_impl->format;
}

void MixerNode::installTap(int bus, uint32_t frameCount, TapBlock block)
{
    checkBus(bus);
    if (frameCount == 0 || frameCount > MaxTapFrames)
        throw mixerError(AudioEngineError::InvalidTap, "A tap takes blocks of 1 to " + std::to_string(MaxTapFrames) + " frames, not " + std::to_string(frameCount) + ".");
    if (!block)
        throw mixerError(AudioEngineError::InvalidTap, "A tap needs a block to call.");
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->tap)
            throw mixerError(AudioEngineError::InvalidTap, "Bus 0 of the mixer already has a tap.");
        // Ids start at 1 because a deliveringTapId of 0 means that no delivery is under way.
        auto pool = std::make_shared<TapPool>(m_impl->nextTapId++, frameCount, m_impl->format, std::move(block));
        // The blocks are made while the tap thread runs, here or as it starts.
        if (m_impl->tapThread->isRunning())
            pool->allocate();
        m_impl->tap = pool;
        // It also joins pools so that drain finds the blocks the render thread hands over.
        m_impl->pools.push_back(pool);
    }
    if (m_impl->tapsChanged)
        m_impl->tapsChanged();
}

void MixerNode::removeTap(int bus)
{
    checkBus(bus);
    uint64_t id;
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->tap)
            return;
        id = m_impl->tap->id;
        // removed is set before the block goes, so drain and deliver stop calling into this pool.
        m_impl->tap->removed = true;
        // What the block holds goes now (or once a delivery under way ends).
        m_impl->tap->block.reset();
        m_impl->tap.reset();
    }
    if (m_impl->tapsChanged)
        m_impl->tapsChanged();
    // Waits for a delivery of this tap on the tap thread to return, so the removed block runs no
    // more after removeTap. On the tap thread itself, where a block removes its own tap, that wait
    // could never end.
    std::unique_lock lock(m_impl->mutex);
    if (!m_impl->tapThread->isCurrent())
        m_impl->delivered.wait(lock, [&] { return m_impl->deliveringTapId != id; });
}

std::shared_ptr<TapPool> MixerNode::Impl::currentTap()
{
    std::lock_guard lock(mutex);
    return tap;
}

bool MixerNode::Impl::capture(TapPool* pool, const float* const* channels, uint32_t frames, int64_t sampleTime)
{
    // With no pool, or with blocks let go while parked, no frames are captured.
    if (!pool || pool->buffers.empty())
        return false;
    bool handedOver = false;
    for (uint32_t done = 0; done < frames;) {
        // After a drop, the rest of that block's frames are skipped too. For example, with
        // frameCount 4096 and renders of 512 frames, one drop skips 4096 frames over eight
        // renders.
        if (pool->discarding > 0) {
            uint32_t run = std::min(frames - done, pool->discarding);
            pool->discarding -= run;
            done += run;
            continue;
        }
        if (pool->filling < 0) {
            uint32_t slot;
            // Every block is with the tap thread: it is far behind, and this
            // block's frames are not kept.
            if (!pool->free.pop(slot)) {
                pool->discarding = pool->frameCount;
                continue;
            }
            pool->filling = int32_t(slot);
            pool->buffers[slot]->setFrameLength(0);
            // The block's start is the sample time of its first frame: this render's sampleTime
            // plus the frames already used in this call.
            pool->startTimes[slot] = sampleTime + done;
        }
        PCMBuffer& block = *pool->buffers[size_t(pool->filling)];
        uint32_t filled = block.frameLength();
        // For example, frameCount 1000 with 300 filled and 1024 frames to write: a run of 700
        // fills the block, then the loop takes a free block for the remaining 324.
        uint32_t run = std::min(frames - done, pool->frameCount - filled);
        for (uint32_t c = 0; c < format.channelCount; ++c)
            std::memcpy(block.floatChannelData()[c] + filled, channels[c] + done, run * sizeof(float));
        block.setFrameLength(filled + run);
        done += run;
        if (block.frameLength() == pool->frameCount) {
            pool->filled.push(uint32_t(pool->filling));
            pool->filling = -1;
            tapThread->signal();
            handedOver = true;
        }
    }
    return handedOver;
}

void MixerNode::Impl::resetCapture(TapPool* pool)
{
    // The output has stopped, but the tap thread may be releasing the blocks
    // as it parks: both sides hold the mixer's lock.
    std::lock_guard lock(mutex);
    if (!pool)
        return;
    // The size check covers a pool whose blocks have been let go.
    if (pool->filling >= 0 && size_t(pool->filling) < pool->buffers.size())
        pool->buffers[size_t(pool->filling)]->setFrameLength(0);
    if (pool->partial)
        pool->partial->setFrameLength(0);
}

uint64_t MixerNode::Impl::drain()
{
    std::vector<std::shared_ptr<TapPool>> waiting;
    {
        std::lock_guard lock(mutex);
        // Copied so that deliveries run without the lock, which deliver takes itself.
        waiting = pools;
    }
    uint64_t handled = 0;
    for (auto& pool : waiting) {
        uint32_t slot;
        while (pool->filled.pop(slot)) {
            ++handled;
            // A removed pool's blocks still return to the free ring and still count in blockDone.
            if (!pool->removed)
                deliver(*pool, slot);
            pool->free.push(slot);
            tapThread->blockDone();
        }
    }
    waiting.clear();
    // A removed tap's pool goes once no graph can render into it any more.
    std::lock_guard lock(mutex);
    // A use count of 1 means only pools still refers to the pool.
    std::erase_if(pools, [](const std::shared_ptr<TapPool>& pool) { return pool->removed && pool.use_count() == 1; });
    return handled;
}

void MixerNode::Impl::deliver(TapPool& pool, uint32_t slot)
{
    std::shared_ptr<TapBlock> block;
    {
        std::lock_guard lock(mutex);
        if (pool.removed || !pool.block)
            return; // removed since: its blocks go with it
        // Lets removeTap wait until this call has ended.
        deliveringTapId = pool.id;
        block = pool.block;
    }
    std::shared_ptr<PCMBuffer>& buffer = pool.buffers[slot];
    try {
        (*block)(buffer, AudioTime { pool.startTimes[slot], format.sampleRate });
    } catch (const std::exception& error) {
        foundation::printDiagnostic(std::string("audio tap block threw: ") + error.what());
    } catch (...) {
        foundation::printDiagnostic("audio tap block threw");
    }
    // Kept by the tap block: it is theirs now, and the pool takes a new one.
    if (buffer.use_count() > 1)
        buffer = std::make_shared<PCMBuffer>(pool.format, pool.frameCount);
    block.reset(); // a removed tap's block goes here, outside the lock
    std::lock_guard lock(mutex);
    deliveringTapId = 0;
    delivered.notify_all();
}

void MixerNode::Impl::prepare()
{
    std::lock_guard lock(mutex);
    for (auto& pool : pools) {
        if (!pool->removed)
            pool->allocate();
    }
}

void MixerNode::Impl::releaseBlocks()
{
    std::lock_guard lock(mutex);
    for (auto& pool : pools)
        pool->release();
}

}
