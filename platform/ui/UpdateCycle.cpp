#include "UpdateCycle.h"

#include "dispatch/RunLoop.h"

namespace ui {

UpdateCycle& UpdateCycle::main()
{
    static UpdateCycle* cycle = new UpdateCycle; // lives as long as the main run loop
    return *cycle;
}

UpdateCycle::UpdateCycle()
{
    dispatch::RunLoop::main().addTurnObserver([this] { flush(); });
}

bool UpdateCycle::hasPendingWork() const
{
    for (auto& q : m_queues)
        if (!q.empty())
            return true;
    return false;
}

void UpdateCycle::schedule(Phase phase, std::function<void()> work)
{
    m_queues[size_t(phase)].push_back(std::move(work));
    // Outside a turn (a test body, a caller between turns) nothing would
    // end the run loop's wait: give it a block so the turn comes now.
    if (!m_flushing && !m_wakePosted) {
        m_wakePosted = true;
        dispatch::RunLoop::main().post([this] { m_wakePosted = false; });
    }
}

void UpdateCycle::flush()
{
    if (m_flushing)
        return;
    m_flushing = true;
    constexpr int MaxRounds = 4;
    for (int round = 0; round < MaxRounds && hasPendingWork(); ++round) {
        for (auto& queue : m_queues) {
            auto work = std::move(queue);
            queue.clear();
            for (auto& w : work)
                w();
        }
    }
    m_flushing = false;
    if (hasPendingWork() && !m_wakePosted) {
        m_wakePosted = true;
        dispatch::RunLoop::main().post([this] { m_wakePosted = false; });
    }
}

}
