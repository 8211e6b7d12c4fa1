/*
 * Implements the single-writer single-reader stereo ring. Both writes go through put, which copies
 * frames into slots picked by free-running 64-bit counters masked to the power-of-two capacity.
 * The writer publishes frames by storing m_written with release, and the reader frees space by
 * storing m_read with release; each side loads the other's counter with acquire. Frames that do
 * not fit are added to m_dropped and never overwrite unread ones.
 */
#include "av/CaptureRing.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace av {

CaptureRing::CaptureRing(double sampleRate, uint32_t capacityFrames)
    : m_sampleRate(sampleRate)
{
    // Even rounded up, the capacity stays at most 2^26 frames, so capacity() and available() fit
    // in uint32_t.
    if (capacityFrames == 0 || capacityFrames > (1u << 26))
        throw std::invalid_argument("a capture ring holds between 1 and 2^26 frames");
    // For example, 48000 frames rounds up to 65536, giving mask 65535, so a slot is the counter
    // ANDed with the mask.
    uint64_t capacity = std::bit_ceil(uint64_t(capacityFrames));
    m_mask = capacity - 1;
    m_samples.assign(capacity * 2, 0.0f);
}

template<typename Sample>
void CaptureRing::put(uint32_t frames, Sample sample)
{
    uint64_t written = m_written.load(std::memory_order_relaxed);
    uint64_t read = m_read.load(std::memory_order_acquire);
    // The counters only grow, so written minus read is the unread count even after the slots wrap;
    // the space is the capacity less that.
    uint64_t space = (m_mask + 1) - (written - read);
    uint32_t fitting = static_cast<uint32_t>(std::min<uint64_t>(frames, space));
    for (uint32_t i = 0; i < fitting; ++i) {
        float* to = &m_samples[((written + i) & m_mask) * 2];
        sample(i, to[0], to[1]);
    }
    // Stored only after the samples, so the reader's acquire load sees them complete.
    m_written.store(written + fitting, std::memory_order_release);
    if (fitting < frames)
        m_dropped.fetch_add(frames - fitting, std::memory_order_relaxed);
}

void CaptureRing::write(const float* const* channels, uint32_t channelCount, uint32_t frames)
{
    if (channelCount == 0)
        return;
    const float* left = channels[0];
    const float* right = channelCount > 1 ? channels[1] : channels[0];
    put(frames, [&](uint32_t i, float& l, float& r) {
        l = left[i];
        r = right[i];
    });
}

void CaptureRing::writeInterleaved(const float* samples, uint32_t channelCount, uint32_t frames)
{
    if (channelCount == 0)
        return;
    uint32_t second = channelCount > 1 ? 1 : 0;
    put(frames, [&](uint32_t i, float& l, float& r) {
        l = samples[size_t(i) * channelCount];
        r = samples[size_t(i) * channelCount + second];
    });
}

uint32_t CaptureRing::available() const
{
    return static_cast<uint32_t>(m_written.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed));
}

uint32_t CaptureRing::read(float* stereo, uint32_t frames)
{
    uint64_t read = m_read.load(std::memory_order_relaxed);
    uint64_t written = m_written.load(std::memory_order_acquire);
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(frames, written - read));
    for (uint32_t i = 0; i < count; ++i) {
        const float* from = &m_samples[((read + i) & m_mask) * 2];
        stereo[2 * i] = from[0];
        stereo[2 * i + 1] = from[1];
    }
    m_read.store(read + count, std::memory_order_release);
    return count;
}

void CaptureRing::discardAll()
{
    // Everything written up to this load is dropped; frames written after it stay readable.
    m_read.store(m_written.load(std::memory_order_acquire), std::memory_order_release);
}

}
