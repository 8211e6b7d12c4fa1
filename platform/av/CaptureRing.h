#pragma once
// A ring of interleaved stereo float frames from one writing thread (an
// engine's render thread, a device callback) to one reading thread. Writing
// takes no lock and allocates nothing; frames that do not fit are dropped
// and counted. The capacity is fixed when the ring is made.

#include <atomic>
#include <cstdint>
#include <vector>

namespace av {

class CaptureRing {
public:
    // Any thread. The capacity is rounded up to a power of two.
    CaptureRing(double sampleRate, uint32_t capacityFrames);

    double sampleRate() const { return m_sampleRate; }
    uint32_t capacity() const { return static_cast<uint32_t>(m_mask + 1); }

    // Writer thread. One channel goes to both sides; channels beyond two are left out.
    void write(const float* const* channels, uint32_t channelCount, uint32_t frames);
    void writeInterleaved(const float* samples, uint32_t channelCount, uint32_t frames);

    // Reader thread.
    uint32_t available() const;
    // Copies up to `frames` frames into `stereo` (2 floats a frame); returns how many.
    uint32_t read(float* stereo, uint32_t frames);
    void discardAll();

    // Any thread: frames dropped so far because the reader fell behind.
    uint64_t droppedFrames() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    template<typename Sample>
    void put(uint32_t frames, Sample sample);

    const double m_sampleRate;
    uint64_t m_mask;
    std::vector<float> m_samples;
    alignas(64) std::atomic<uint64_t> m_written { 0 };
    alignas(64) std::atomic<uint64_t> m_read { 0 };
    std::atomic<uint64_t> m_dropped { 0 };
};

}
