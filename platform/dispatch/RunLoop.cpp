/*
 * Implements the main run loop. Any thread queues posts, delayed blocks and timers under one
 * mutex. The main thread drains them in turns of runOnce, which waits for the earliest due time
 * and then runs blocks, timers and turn observers with the lock released. While waiting, the main
 * thread polls the default GLib context instead of the condition variable, so GLib sources and the
 * loop's own work share one wait. Every enqueue reads m_waitingInGLib under the mutex to know
 * which wait to wake.
 */
#include "RunLoop.h"

#include <glib.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace dispatch {

namespace {

// The GPollFD array is handed straight to ppoll, which needs both structs to share size and
// layout.
static_assert(sizeof(GPollFD) == sizeof(pollfd) && offsetof(GPollFD, revents) == offsetof(pollfd, revents));

// One iteration of an acquired GLib context: waits for its sources or until
// `wakeAt` (whichever is first; a post wakes it too) and dispatches what is
// ready. The wait is ppoll's, to keep the loop's timers' precision.
void iterateGLib(GMainContext* context, Clock::time_point wakeAt)
{
    gint priority = G_PRIORITY_DEFAULT;
    // True when a source is already ready, which makes the wait below zero; it also yields the
    // priority passed to query.
    bool ready = g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(8);
    gint timeoutMs = -1;
    gint count;
    // query returns how many descriptors it needs; when that exceeds the buffer (8 at first), the
    // buffer grows and the query repeats.
    while ((count = g_main_context_query(context, priority, &timeoutMs, fds.data(), static_cast<gint>(fds.size()))) > static_cast<gint>(fds.size()))
        fds.resize(count);
    // The wait is the shorter of the time to wakeAt (never negative) and GLib's timeout, where -1
    // means none.
    auto wait = ready ? Clock::duration::zero() : std::max(wakeAt - Clock::now(), Clock::duration::zero());
    if (timeoutMs >= 0)
        wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(timeoutMs));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    // Split into whole seconds and the nanosecond remainder: 1.25 s becomes {1, 250000000}.
    timespec timeout { static_cast<time_t>(seconds.count()), static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count()) };
    if (::ppoll(reinterpret_cast<pollfd*>(fds.data()), static_cast<nfds_t>(count), &timeout, nullptr) < 0) {
        // When ppoll fails (on a signal, for instance), no descriptor is reported ready.
        for (gint i = 0; i < count; ++i)
            fds[i].revents = 0;
    }
    g_main_context_check(context, priority, fds.data(), count);
    g_main_context_dispatch(context);
}

}

bool isMainThread()
{
    // On Linux the main thread's thread id equals the process id.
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
    // The timer stays in m_timers until its due time passes; runOnce erases it then.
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

void RunLoop::wake(bool glibWaiter)
{
    // When the main thread is in a GLib poll, the context wakeup makes that poll return. Callers
    // invoke this after releasing the mutex.
    m_wake.notify_one();
    if (glibWaiter)
        g_main_context_wakeup(g_main_context_default());
}

void RunLoop::post(std::function<void()> block)
{
    bool glibWaiter;
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
        // Read under the same mutex that waitUntil uses to set it, so the wake reaches whichever
        // wait the main thread is in.
        glibWaiter = m_waitingInGLib;
    }
    wake(glibWaiter);
}

void RunLoop::postAt(Clock::time_point when, std::function<void()> block)
{
    bool glibWaiter;
    {
        std::lock_guard lock(m_mutex);
        m_delayed.emplace(when, std::move(block));
        glibWaiter = m_waitingInGLib;
    }
    wake(glibWaiter);
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(Clock::duration interval, bool repeats, bool commonModes, std::function<void(Timer&)> callback)
{
    // The constructor is private, so make_shared cannot reach it; the first fire is one interval
    // from now.
    std::shared_ptr<Timer> timer(new Timer(interval, repeats, commonModes, std::move(callback)));
    timer->m_fireAt = Clock::now() + interval;
    rescheduleTimer(timer);
    return timer;
}

void RunLoop::rescheduleTimer(const std::shared_ptr<Timer>& timer)
{
    bool glibWaiter;
    {
        std::lock_guard lock(m_mutex);
        // The copy in m_timers keeps the timer alive after its caller drops its pointer.
        m_timers.emplace(timer->m_fireAt, timer);
        glibWaiter = m_waitingInGLib;
    }
    wake(glibWaiter);
}

void RunLoop::waitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point wakeAt)
{
    // Acquired under m_mutex, so that a post after the caller's check either
    // sees m_waitingInGLib or is seen by the next check.
    GMainContext* context = g_main_context_default();
    // When another thread owns the GLib context, or off the main thread, this falls back to the
    // condition variable and GLib sources go unpolled.
    if (isMainThread() && g_main_context_acquire(context)) {
        m_waitingInGLib = true;
        // The mutex is released for the poll so that others can post; they see the flag and wake
        // the context.
        lock.unlock();
        iterateGLib(context, wakeAt);
        g_main_context_release(context);
        lock.lock();
        m_waitingInGLib = false;
        return;
    }
    m_wake.wait_until(lock, wakeAt);
}

bool RunLoop::dispatchGLib(Clock::time_point wakeAt)
{
    GMainContext* context = g_main_context_default();
    if (!isMainThread() || !g_main_context_acquire(context))
        return false;
    iterateGLib(context, wakeAt);
    g_main_context_release(context);
    return true;
}

void RunLoop::addTurnObserver(std::function<void()> observer)
{
    std::lock_guard lock(m_mutex);
    // Observers are only ever added, never removed.
    m_turnObservers.push_back(std::move(observer));
}

void RunLoop::runOnce(Clock::duration maxWait)
{
    std::deque<std::function<void()>> blocks;
    std::vector<std::shared_ptr<Timer>> dueTimers;
    bool waited = false;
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
                // In tracking mode, a due timer outside common modes does not end the wait; an
                // invalid one does, so that it can be erased below.
                if (!t->isValid() || m_mode == Mode::Default || t->inCommonModes()) {
                    timerDue = true;
                    break;
                }
            }
            // m_stopRequested ends the wait but is left set for run() to clear.
            if (!m_blocks.empty() || timerDue || m_stopRequested || now >= deadline)
                break;
            auto wakeAt = deadline;
            if (!m_delayed.empty())
                wakeAt = std::min(wakeAt, m_delayed.begin()->first);
            if (!m_timers.empty())
                wakeAt = std::min(wakeAt, m_timers.begin()->first);
            // Waits until the deadline or the next delayed block or timer, whichever is earliest;
            // a post ends the wait sooner.
            waitUntil(lock, wakeAt);
            waited = true;
        }
        // Swapping takes the whole batch, so blocks posted while it runs wait for the next turn.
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
                // A due timer held back by the mode stays queued until the mode allows it.
                ++it;
            }
        }
    }
    // A busy loop never waits: the GLib context still gets its turn, without blocking.
    if (!waited)
        dispatchGLib(Clock::now());
    for (auto& block : blocks)
        block();
    for (auto& t : dueTimers) {
        // An earlier callback in this batch may have invalidated it.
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
        // Copied under the lock so that an observer may add observers; those added now first run
        // on the next turn.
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
                // Cleared as run returns, so a later run starts afresh; a stop before run makes it
                // return at once.
                m_stopRequested = false;
                return;
            }
        }
        runOnce(std::chrono::seconds(1));
    }
}

void RunLoop::stop()
{
    bool glibWaiter;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
        glibWaiter = m_waitingInGLib;
    }
    wake(glibWaiter);
}

bool RunLoop::runUntil(const std::function<bool()>& condition, Clock::duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!condition()) {
        auto now = Clock::now();
        if (now >= deadline)
            return condition();
        // Each turn lasts at most 5 ms, so the condition is rechecked at least that often; at the
        // deadline it is evaluated once more.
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
