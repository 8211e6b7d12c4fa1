/*
 * Runs frames from a repeating main-run-loop timer that is kept only while observers exist and
 * time is not manual. A frame pins `now` to its time, notifies observers, then flushes the update
 * cycle. Outside a frame, `now` falls back to the manual time, then the real clock. In manual mode
 * `advance` flushes pending work, steps the stored time and runs one frame itself.
 */
#include "FrameClock.h"

#include "UpdateCycle.h"

#include <chrono>

namespace ui {

using dispatch::Clock;

FrameClock& FrameClock::main()
{
    static FrameClock* clock = new FrameClock; // lives as long as the main run loop
    return *clock;
}

FrameClock::FrameClock()
{
    // Lets the observer list re-check the timer when it empties, so a clock nobody observes stops
    // ticking.
    m_observers.setOnEmpty([this] { updateTimer(); });
}

FrameClock::TimePoint FrameClock::now() const
{
    if (m_frameTime)
        return *m_frameTime;
    if (m_manualTime)
        return *m_manualTime;
    return Clock::now();
}

Cancellable FrameClock::addFrameObserver(std::function<void(TimePoint)> onFrame)
{
    auto cancellable = m_observers.add(std::move(onFrame));
    updateTimer();
    return cancellable;
}

void FrameClock::updateTimer()
{
    bool wanted = !m_observers.empty() && !m_manualTime;
    if (!wanted) {
        if (m_timer) {
            m_timer->invalidate();
            m_timer.reset();
        }
        return;
    }
    if (m_timer)
        return;
    // At 60 frames per second the interval is 1/60 s, about 16.67 ms, converted to the clock's
    // tick.
    auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / FramesPerSecond));
    m_timer = dispatch::RunLoop::main().scheduleTimer(interval, true, true, [this](dispatch::Timer&) { runFrame(Clock::now()); });
}

void FrameClock::runFrame(TimePoint time)
{
    m_frameTime = time;
    ++m_frameCount;
    m_observers.send(time);
    // Whatever the frame changed is rendered, laid out and drawn at its time.
    UpdateCycle::main().flush();
    m_frameTime.reset();
}

void FrameClock::setManual(bool manual)
{
    if (manual == isManual())
        return;
    if (manual)
        m_manualTime = Clock::now();
    else
        m_manualTime.reset();
    updateTimer();
}

void FrameClock::advance(Clock::duration by)
{
    if (!m_manualTime)
        return;
    // Pending changes belong to the instant before the step.
    UpdateCycle::main().flush();
    *m_manualTime += by;
    runFrame(*m_manualTime);
}

}
