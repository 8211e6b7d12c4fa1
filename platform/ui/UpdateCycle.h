#pragma once
// The work that the main run loop does at the end of each turn, after the
// turn's blocks and timers: re-rendering declarative content, then layout,
// then drawing of views that asked for it. Each piece of work is scheduled
// once however often it was asked for in the turn, so many changes in one
// turn lead to one update. Main thread.

#include <array>
#include <functional>
#include <vector>

namespace ui {

class UpdateCycle {
public:
    enum class Phase { Render, Layout, Display };

    static UpdateCycle& main();

    // Runs `work` at the end of the current turn of the main run loop. Work
    // scheduled while the cycle runs goes into the same cycle if its phase
    // is still to come, or into another round of it otherwise (a few rounds
    // at most; the rest waits for the next turn).
    void schedule(Phase phase, std::function<void()> work);

    // Runs everything scheduled now; used at the end of each turn and by
    // callers that need an up-to-date screen at once.
    void flush();

    bool hasPendingWork() const;

private:
    UpdateCycle();
    std::array<std::vector<std::function<void()>>, 3> m_queues;
    bool m_flushing = false;
    bool m_wakePosted = false;
};

}
