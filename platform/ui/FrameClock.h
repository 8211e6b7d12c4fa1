#pragma once
// The main run loop's frame clock: the one time that animations are
// evaluated at. While observers are registered it ticks at 60 frames per
// second on the main run loop (in common modes, so touches do not stop
// it); every part of a frame sees the frame's time. Outside a frame, `now`
// is the current time, so a snapshot taken at any moment shows the state
// of that moment. Tests and tools may stop following real time and step
// the clock by hand. Main thread.

#include "Publisher.h"

#include "dispatch/RunLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ui {

class FrameClock {
public:
    using TimePoint = dispatch::Clock::time_point;
    static constexpr double FramesPerSecond = 60;

    static FrameClock& main();

    TimePoint now() const;

    // Calls `onFrame` with the frame's time at every frame while the
    // returned Cancellable lives.
    Cancellable addFrameObserver(std::function<void(TimePoint)> onFrame);
    bool hasObservers() const { return !m_observers.empty(); }

    // Manual stepping: time stands still except through `advance`, which
    // moves it forward, runs one frame at the new time and brings rendering,
    // layout and drawing up to date. Switching back follows real time again.
    void setManual(bool manual);
    bool isManual() const { return m_manualTime.has_value(); }
    void advance(dispatch::Clock::duration by);

    // Frames run so far.
    uint64_t frameCount() const { return m_frameCount; }

private:
    FrameClock();
    void updateTimer();
    void runFrame(TimePoint time);

    SubscriberList<TimePoint> m_observers;
    std::shared_ptr<dispatch::Timer> m_timer;
    std::optional<TimePoint> m_manualTime;
    std::optional<TimePoint> m_frameTime;
    uint64_t m_frameCount = 0;
};

}
