#include "RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace dispatch {

bool isMainThread()
{
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

Timer::Timer(Clock::duration interval, bool repeats, bool commonModes, std::function<void(Timer&)> callback)
    : m_interval(interval)
    , m_repeats(repeats)
    , m_commonModes(commonModes)
    , m_callback(std::move(callback))
{
}

void Timer::invalidate()
{
    m_valid = false;
}

bool Timer::isValid() const
{
    return m_valid;
}

RunLoop& RunLoop::main()
{
    static RunLoop* loop = new RunLoop; // never destroyed: threads may post during exit
    return *loop;
}

void RunLoop::post(std::function<void()> block)
{
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
    }
    m_wake.notify_one();
}

void RunLoop::postAt(Clock::time_point when, std::function<void()> block)
{
    {
        std::lock_guard lock(m_mutex);
        m_delayed.emplace(when, std::move(block));
    }
    m_wake.notify_one();
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(Clock::duration interval, bool repeats, bool commonModes, std::function<void(Timer&)> callback)
{
    std::shared_ptr<Timer> timer(new Timer(interval, repeats, commonModes, std::move(callback)));
    timer->m_fireAt = Clock::now() + interval;
    rescheduleTimer(timer);
    return timer;
}

void RunLoop::rescheduleTimer(const std::shared_ptr<Timer>& timer)
{
    {
        std::lock_guard lock(m_mutex);
        m_timers.emplace(timer->m_fireAt, timer);
    }
    m_wake.notify_one();
}

void RunLoop::addTurnObserver(std::function<void()> observer)
{
    std::lock_guard lock(m_mutex);
    m_turnObservers.push_back(std::move(observer));
}

void RunLoop::runOnce(Clock::duration maxWait)
{
    std::deque<std::function<void()>> blocks;
    std::vector<std::shared_ptr<Timer>> dueTimers;
    {
        std::unique_lock lock(m_mutex);
        auto deadline = Clock::now() + maxWait;
        for (;;) {
            auto now = Clock::now();
            while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
                m_blocks.push_back(std::move(m_delayed.begin()->second));
                m_delayed.erase(m_delayed.begin());
            }
            bool timerDue = false;
            for (auto& [when, t] : m_timers) {
                if (when > now)
                    break;
                if (!t->isValid() || m_mode == Mode::Default || t->inCommonModes()) {
                    timerDue = true;
                    break;
                }
            }
            if (!m_blocks.empty() || timerDue || m_stopRequested || now >= deadline)
                break;
            auto wakeAt = deadline;
            if (!m_delayed.empty())
                wakeAt = std::min(wakeAt, m_delayed.begin()->first);
            if (!m_timers.empty())
                wakeAt = std::min(wakeAt, m_timers.begin()->first);
            m_wake.wait_until(lock, wakeAt);
        }
        blocks.swap(m_blocks);
        auto now = Clock::now();
        for (auto it = m_timers.begin(); it != m_timers.end() && it->first <= now;) {
            auto& t = it->second;
            if (!t->isValid()) {
                it = m_timers.erase(it);
            } else if (m_mode == Mode::Default || t->inCommonModes()) {
                dueTimers.push_back(t);
                it = m_timers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& block : blocks)
        block();
    for (auto& t : dueTimers) {
        if (!t->isValid())
            continue;
        t->m_callback(*t);
        if (t->m_repeats && t->isValid()) {
            // Fire on the original grid; skip missed ticks rather than bursting.
            auto now = Clock::now();
            t->m_fireAt += t->m_interval;
            if (t->m_fireAt <= now)
                t->m_fireAt = now + t->m_interval - (now - t->m_fireAt) % t->m_interval;
            rescheduleTimer(t);
        } else {
            t->invalidate();
        }
    }
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(m_mutex);
        observers = m_turnObservers;
    }
    for (auto& o : observers)
        o();
}

void RunLoop::run()
{
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopRequested) {
                m_stopRequested = false;
                return;
            }
        }
        runOnce(std::chrono::seconds(1));
    }
}

void RunLoop::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_one();
}

bool RunLoop::runUntil(const std::function<bool()>& condition, Clock::duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!condition()) {
        auto now = Clock::now();
        if (now >= deadline)
            return condition();
        runOnce(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(5)));
    }
    return true;
}

void RunLoop::runFor(Clock::duration duration)
{
    auto deadline = Clock::now() + duration;
    for (auto now = Clock::now(); now < deadline; now = Clock::now())
        runOnce(deadline - now);
}

}
