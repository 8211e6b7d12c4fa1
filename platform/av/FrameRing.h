#pragma once
// A fixed-size ring of deinterleaved float frames. Not locked: its owner
// guards it. Internal.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace av {

class FrameRing {
public:
    FrameRing(uint32_t channels, uint32_t capacity)
        : m_channels(channels, std::vector<float>(capacity))
        , m_capacity(capacity)
    {
    }

    uint32_t channelCount() const { return static_cast<uint32_t>(m_channels.size()); }
    uint32_t available() const { return m_count; }
    uint32_t space() const { return m_capacity - m_count; }
    uint32_t capacity() const { return m_capacity; }
    void clear() { m_count = 0; }

    // Appends up to `frames` frames starting at `offset` of `from`; returns how many fit.
    uint32_t write(const std::vector<std::vector<float>>& from, size_t offset, uint32_t frames)
    {
        frames = std::min(frames, space());
        uint32_t end = (m_read + m_count) % m_capacity;
        for (uint32_t done = 0; done < frames;) {
            uint32_t run = std::min(frames - done, m_capacity - end);
            for (size_t c = 0; c < m_channels.size(); ++c)
                std::copy_n(from[c].data() + offset + done, run, m_channels[c].data() + end);
            done += run;
            end = (end + run) % m_capacity;
        }
        m_count += frames;
        return frames;
    }

    // Adds up to `frames` frames to `out` at `offset`, mapping channels: one
    // channel goes to every output channel, otherwise channel to channel.
    uint32_t mixInto(float* const* out, uint32_t outChannels, uint32_t offset, uint32_t frames)
    {
        frames = std::min(frames, m_count);
        for (uint32_t done = 0; done < frames;) {
            uint32_t run = std::min(frames - done, m_capacity - m_read);
            for (uint32_t c = 0; c < outChannels; ++c) {
                size_t source = m_channels.size() == 1 ? 0 : c;
                if (source >= m_channels.size())
                    continue;
                const float* from = m_channels[source].data() + m_read;
                float* to = out[c] + offset + done;
                for (uint32_t i = 0; i < run; ++i)
                    to[i] += from[i];
            }
            done += run;
            m_read = (m_read + run) % m_capacity;
        }
        m_count -= frames;
        return frames;
    }

private:
    std::vector<std::vector<float>> m_channels;
    uint32_t m_capacity;
    uint32_t m_read { 0 };
    uint32_t m_count { 0 };
};

}
