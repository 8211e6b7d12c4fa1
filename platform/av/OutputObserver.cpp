#include "av/OutputObserver.h"

#include <algorithm>
#include <cmath>

namespace av {

namespace {
// Two seconds: a reader that wakes every few tens of milliseconds never lets one fill.
constexpr double RingSeconds = 2;
}

OutputObserver& OutputObserver::shared()
{
    static OutputObserver* observer = new OutputObserver; // render threads may outlive static teardown
    return *observer;
}

void OutputObserver::begin()
{
    for (auto& ring : rings())
        ring->discardAll();
    m_observing.store(true, std::memory_order_release);
}

void OutputObserver::end()
{
    m_observing.store(false, std::memory_order_release);
}

std::vector<std::shared_ptr<CaptureRing>> OutputObserver::rings() const
{
    std::lock_guard lock(m_mutex);
    return m_rings;
}

std::shared_ptr<CaptureRing> OutputObserver::addEngine(double sampleRate)
{
    auto ring = std::make_shared<CaptureRing>(sampleRate, static_cast<uint32_t>(std::ceil(sampleRate * RingSeconds)));
    std::lock_guard lock(m_mutex);
    m_rings.push_back(ring);
    return ring;
}

void OutputObserver::removeEngine(const std::shared_ptr<CaptureRing>& ring)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_rings, ring);
}

}
