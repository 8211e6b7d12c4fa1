#pragma once
// What every running engine sends to its output, for one reader at a time
// (the screen recorder). A running engine has a ring of its own that its
// render thread fills, without locks or allocation, while observation is on;
// the reader drains the rings and mixes them.

#include "av/CaptureRing.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace av {

class OutputObserver {
public:
    static OutputObserver& shared();

    // The reader's thread: begin empties the rings, then they fill until end.
    void begin();
    void end();
    bool isObserving() const { return m_observing.load(std::memory_order_acquire); }

    // Any thread: the rings of the engines running now.
    std::vector<std::shared_ptr<CaptureRing>> rings() const;

    // Engines, on the thread that starts or stops them.
    std::shared_ptr<CaptureRing> addEngine(double sampleRate);
    void removeEngine(const std::shared_ptr<CaptureRing>& ring);

    // Render thread.
    void feed(CaptureRing& ring, const float* const* channels, uint32_t channelCount, uint32_t frames)
    {
        if (m_observing.load(std::memory_order_acquire))
            ring.write(channels, channelCount, frames);
    }

private:
    OutputObserver() = default;
    mutable std::mutex m_mutex; // the list only; never taken by a render thread
    std::vector<std::shared_ptr<CaptureRing>> m_rings;
    std::atomic<bool> m_observing { false };
};

}
