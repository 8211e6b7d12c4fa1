#pragma once
// A fixed ring of chunks of deinterleaved float frames between one writer
// (a player's feeder) and one reader (the render thread), with no lock. Each
// chunk carries the playback generation it was decoded for; the reader skips
// chunks of an older generation, so a stop never has to empty the ring under
// the reader. Internal.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace av {

class FrameRing {
public:
    static constexpr uint32_t ChunkFrames = 1024;

    // The frames' memory is made by the first write: a player that never
    // decodes anything costs next to nothing.
    FrameRing(uint32_t channels, uint32_t chunks)
        : m_channelCount(channels)
        , m_chunkCount(chunks)
        , m_chunks(chunks)
    {
    }

    uint32_t channelCount() const { return m_channelCount; }
    uint32_t chunkCount() const { return m_chunkCount; }
    // Either side: chunks written and not yet taken, and free chunks.
    uint32_t filled() const { return uint32_t(m_written.load(std::memory_order_acquire) - m_taken.load(std::memory_order_acquire)); }
    uint32_t freeChunks() const { return m_chunkCount - filled(); }

    // Writer: appends up to one chunk's worth of frames from `from` (one
    // vector per channel) at `offset`, tagged with `generation`; returns the
    // frames written, 0 when the ring is full.
    uint32_t write(const std::vector<std::vector<float>>& from, size_t offset, uint32_t frames, uint32_t generation)
    {
        uint64_t written = m_written.load(std::memory_order_relaxed);
        if (written - m_taken.load(std::memory_order_acquire) >= m_chunkCount)
            return 0;
        frames = std::min(frames, ChunkFrames);
        if (!m_samples) // published to the reader with the chunk below
            m_samples = std::make_unique<float[]>(size_t(m_chunkCount) * m_channelCount * ChunkFrames);
        uint32_t slot = uint32_t(written % m_chunkCount);
        for (uint32_t c = 0; c < m_channelCount; ++c)
            std::copy_n(from[c].data() + offset, frames, channel(slot, c));
        m_chunks[slot].frames = frames;
        m_chunks[slot].generation = generation;
        m_written.store(written + 1, std::memory_order_release);
        return frames;
    }

    // Reader: whether a chunk of `generation` is waiting. Older ones are
    // dropped; a newer one (a stop the reader has not seen yet) waits.
    bool hasFrames(uint32_t generation)
    {
        dropOlderThan(generation);
        uint64_t taken = m_taken.load(std::memory_order_relaxed);
        return taken != m_written.load(std::memory_order_acquire) && m_chunks[taken % m_chunkCount].generation == generation;
    }

    // Reader: adds up to `frames` frames of `generation` to `out` at
    // `offset`, mapping channels (one channel goes to every output channel,
    // otherwise channel to channel); returns how many.
    uint32_t mixInto(float* const* out, uint32_t outChannels, uint32_t offset, uint32_t frames, uint32_t generation)
    {
        uint32_t done = 0;
        while (done < frames && hasFrames(generation)) {
            uint64_t taken = m_taken.load(std::memory_order_relaxed);
            uint32_t slot = uint32_t(taken % m_chunkCount);
            const Chunk& chunk = m_chunks[slot];
            uint32_t run = std::min(frames - done, chunk.frames - m_readOffset);
            for (uint32_t c = 0; c < outChannels; ++c) {
                uint32_t source = m_channelCount == 1 ? 0 : c;
                if (source >= m_channelCount)
                    continue;
                const float* from = channel(slot, source) + m_readOffset;
                float* to = out[c] + offset + done;
                for (uint32_t i = 0; i < run; ++i)
                    to[i] += from[i];
            }
            done += run;
            m_readOffset += run;
            if (m_readOffset == chunk.frames) {
                m_readOffset = 0;
                m_taken.store(taken + 1, std::memory_order_release);
            }
        }
        return done;
    }

private:
    struct Chunk {
        uint32_t frames { 0 };
        uint32_t generation { 0 };
    };

    void dropOlderThan(uint32_t generation)
    {
        uint64_t taken = m_taken.load(std::memory_order_relaxed);
        uint64_t written = m_written.load(std::memory_order_acquire);
        while (taken != written && int32_t(m_chunks[taken % m_chunkCount].generation - generation) < 0) {
            ++taken;
            m_readOffset = 0;
        }
        m_taken.store(taken, std::memory_order_release);
    }

    float* channel(uint32_t slot, uint32_t c) const { return m_samples.get() + (size_t(slot) * m_channelCount + c) * ChunkFrames; }

    const uint32_t m_channelCount;
    const uint32_t m_chunkCount;
    std::vector<Chunk> m_chunks;
    std::unique_ptr<float[]> m_samples;
    std::atomic<uint64_t> m_written { 0 }; // writer
    std::atomic<uint64_t> m_taken { 0 };   // reader
    uint32_t m_readOffset { 0 };           // reader: frames taken of the current chunk
};

}
