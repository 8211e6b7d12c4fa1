#pragma once
// The main run loop: runs the main queue's blocks and the run-loop timers on
// the process's main thread. Other threads only post to it. It also
// dispatches the process's default GLib main context, where libraries (the
// JavaScript engine's own main run loop) put what must run on the main
// thread: its sources are waited for together with the loop's own work.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace dispatch {

using Clock = std::chrono::steady_clock;

bool isMainThread();

class RunLoop;

// A repeating or one-shot timer in the main run loop. `invalidate` from the
// main thread stops it; a timer not in common modes does not fire while the
// loop runs in tracking mode (as during a touch drag).
class Timer : public std::enable_shared_from_this<Timer> {
public:
    void invalidate();
    bool isValid() const;
    bool inCommonModes() const { return m_commonModes; }

private:
    friend class RunLoop;
    Timer(Clock::duration interval, bool repeats, bool commonModes, std::function<void(Timer&)> callback);
    Clock::duration m_interval;
    bool m_repeats;
    bool m_commonModes;
    std::function<void(Timer&)> m_callback;
    Clock::time_point m_fireAt;
    std::atomic<bool> m_valid { true };
};

class RunLoop {
public:
    enum class Mode { Default, Tracking };

    static RunLoop& main();

    // Any thread.
    void post(std::function<void()> block);
    void postAt(Clock::time_point when, std::function<void()> block);

    // Main thread. Timers keep their loop alive until invalidated.
    std::shared_ptr<Timer> scheduleTimer(Clock::duration interval, bool repeats, bool commonModes, std::function<void(Timer&)> callback);

    // Main thread: runs until `stop` is called.
    void run();
    // Any thread.
    void stop();
    // Main thread: runs blocks and timers until `condition` holds or `timeout`
    // passes; returns whether the condition held.
    bool runUntil(const std::function<bool()>& condition, Clock::duration timeout);
    // Main thread: runs for the given time.
    void runFor(Clock::duration duration);
    // Main thread: runs everything that is due now, waiting at most `maxWait` for something to become due.
    void runOnce(Clock::duration maxWait);

    void setMode(Mode mode) { m_mode = mode; }
    Mode mode() const { return m_mode; }

    // Called after every batch of work (the end of a turn of the loop); used by
    // view layout and drawing to coalesce work per turn. Main thread.
    void addTurnObserver(std::function<void()> observer);

private:
    RunLoop() = default;
    void rescheduleTimer(const std::shared_ptr<Timer>& timer);
    // Main thread, `m_mutex` held by `lock`: waits until `wakeAt` or a post,
    // dispatching the default GLib main context meanwhile.
    void waitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point wakeAt);
    // Main thread, unlocked: polls the default GLib main context until
    // `wakeAt` and dispatches what is ready. False when another thread owns
    // that context.
    bool dispatchGLib(Clock::time_point wakeAt);
    void wake(bool glibWaiter);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_blocks;
    std::multimap<Clock::time_point, std::function<void()>> m_delayed;
    std::multimap<Clock::time_point, std::shared_ptr<Timer>> m_timers;
    std::vector<std::function<void()>> m_turnObservers;
    bool m_stopRequested { false };
    // The main thread is in a GLib poll: a post must wake that context.
    bool m_waitingInGLib { false };
    Mode m_mode { Mode::Default };
};

}
