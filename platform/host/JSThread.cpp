/*
 * Runs a dedicated thread around its own GLib main context and loop, which start creates on that
 * thread before it returns. Other threads hand closures to post, which queues them in the shared
 * State under its mutex and schedules drainInbox on the context; drainInbox runs each queued batch
 * in order. Timers live in two State maps, one by id and one ordered by (due, serial). A single
 * custom GSource, whose ready time is the earliest due time, calls fireTimers. The destructor
 * quits the loop from inside it and joins, or hands the joining to the reaper when it runs on the
 * thread itself.
 */
#include "JSThread.h"

#include "dispatch/Semaphore.h"
#include "dispatch/ThreadReaper.h"

#include <glib.h>
#include <pthread.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace host {

namespace {

// A source that GLib dispatches at its ready time; the callback re-arms it.
gboolean dispatchAtReadyTime(GSource*, GSourceFunc callback, gpointer data)
{
    // fireTimers returns G_SOURCE_CONTINUE, so the source stays attached for the thread's life.
    return callback(data);
}

// Only dispatch is set, with no prepare or check, so the ready time alone makes the source ready.
GSourceFuncs readyTimeSourceFuncs = { nullptr, nullptr, dispatchAtReadyTime, nullptr, nullptr, nullptr };

}

std::shared_ptr<JSThread> JSThread::start(const std::string& name)
{
    std::shared_ptr<JSThread> thread(new JSThread);
    auto state = std::make_shared<State>();
    thread->m_state = state;
    dispatch::Semaphore ready(0);
    // `ready` is captured by reference, which works only because start blocks on it until the
    // thread has signalled.
    thread->m_thread = std::thread([state, name, &ready] {
        state->context = g_main_context_new();
        g_main_context_push_thread_default(state->context);
        state->loop = g_main_loop_new(state->context, FALSE);
        state->threadId = std::this_thread::get_id();
        // Thread names are limited to 16 bytes including the terminator, hence at most 15
        // characters.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // Signalled only after context and threadId are set, because post and isCurrent read them
        // as soon as start returns.
        ready.signal();
        // Blocks until g_main_loop_quit is called from a closure on this thread or by the
        // destructor.
        g_main_loop_run(state->loop);
        // Timer callbacks let go of what they hold here, on their own thread.
        state->queue.clear();
        state->timers.clear();
        g_main_context_pop_thread_default(state->context);
        g_main_loop_unref(state->loop);
        g_main_context_unref(state->context);
    });
    // The caller must not see the object before the context exists, or post would invoke on a null
    // context.
    ready.wait();
    return thread;
}

JSThread::~JSThread()
{
    // A thread cannot join itself, so in that case the loop is only told to quit and the joining
    // is left to the reaper.
    if (isCurrent()) {
        // Inside the loop: it returns once the current closure is done.
        g_main_loop_quit(m_state->loop);
        dispatch::joinWhenDone(std::move(m_thread));
        return;
    }
    // Quit from inside the loop so that closures posted before this run first.
    post([loop = m_state->loop] { g_main_loop_quit(loop); });
    // Returns once the thread has cleared its timers and released the loop and context.
    m_thread.join();
}

void JSThread::post(std::function<void()> block)
{
    post(m_state, std::move(block));
}

void JSThread::post(const std::shared_ptr<State>& state, std::function<void()> block)
{
    // `wake` records whether this call must schedule the drain. The invoke itself happens outside
    // the lock.
    bool wake = false;
    {
        std::lock_guard lock(state->mutex);
        state->inbox.push_back(std::move(block));
        // Only the first post after a drain schedules a wake. For example, three posts made before
        // the thread wakes append three closures but cause a single drainInbox call.
        if (!state->wakeScheduled) {
            state->wakeScheduled = true;
            wake = true;
        }
    }
    if (wake) {
        // The heap-held shared_ptr keeps State alive until GLib calls the destroy notify, which
        // deletes it.
        auto keep = std::make_unique<std::shared_ptr<State>>(state);
        g_main_context_invoke_full(state->context, G_PRIORITY_DEFAULT, &JSThread::drainInbox, keep.release(),
            [](gpointer data) { std::unique_ptr<std::shared_ptr<State>>(static_cast<std::shared_ptr<State>*>(data)); });
    }
}

int JSThread::drainInbox(void* data)
{
    // A copy of the shared_ptr, so State stays alive while the batch runs even if the destroy
    // notify runs first.
    auto state = *static_cast<std::shared_ptr<State>*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(state->mutex);
        // The inbox is swapped out and the flag cleared under the lock; the closures then run
        // unlocked, so they may post without deadlocking. A post made meanwhile schedules a fresh
        // wake.
        batch.swap(state->inbox);
        state->wakeScheduled = false;
    }
    for (auto& block : batch)
        block();
    // Each wake is one-shot; the next post that sets wakeScheduled schedules another.
    return G_SOURCE_REMOVE;
}

bool JSThread::isCurrent() const
{
    return std::this_thread::get_id() == m_state->threadId;
}

JSThread::TimerId JSThread::addTimer(std::chrono::milliseconds delay, bool repeats, std::function<void()> callback)
{
    State& state = *m_state;
    // The source is created on the first timer and never removed.
    if (!state.timerSource) {
        state.timerSource = g_source_new(&readyTimeSourceFuncs, sizeof(GSource));
        g_source_set_callback(state.timerSource, &JSThread::fireTimers, &state, nullptr);
        g_source_attach(state.timerSource, state.context);
        g_source_unref(state.timerSource); // the context holds it for the thread's life
    }
    TimerId id = state.lastId;
    // Starting after lastId, the search wraps from the maximum to 1, never yielding 0, and skips
    // ids still in use. For example, lastId 4294967295 gives 1, or 2 if 1 is live.
    do {
        id = id == std::numeric_limits<TimerId>::max() ? 1 : id + 1;
    } while (state.timers.count(id));
    state.lastId = id;
    // The delay is clamped to 0..G_MAXINT milliseconds and turned into microseconds in 64 bits.
    // For example, -5 ms gives 0 and 2147483647 ms gives 2147483647000 µs without overflow.
    int64_t interval = std::clamp<int64_t>(delay.count(), 0, G_MAXINT) * 1000;
    // The serial breaks ties in the queue, so timers with the same due time fire in creation
    // order.
    State::Timer timer { std::make_shared<std::function<void()>>(std::move(callback)), repeats, interval, g_get_monotonic_time() + interval, ++state.lastSerial };
    state.queue.emplace(std::make_pair(timer.due, timer.serial), id);
    state.timers.emplace(id, std::move(timer));
    armTimers(state);
    return id;
}

void JSThread::cancelTimer(TimerId id)
{
    State& state = *m_state;
    auto it = state.timers.find(id);
    if (it == state.timers.end())
        return;
    // The (due, serial) key locates the timer's single queue entry.
    state.queue.erase({ it->second.due, it->second.serial });
    state.timers.erase(it);
    armTimers(state);
}

void JSThread::armTimers(State& state)
{
    if (state.timerSource)
        g_source_set_ready_time(state.timerSource, state.queue.empty() ? -1 : state.queue.begin()->first.first);
}

int JSThread::fireTimers(void* data)
{
    State& state = *static_cast<State*>(data);
    // The timers due now, in order; ones a callback adds or re-arms wait for
    // the next round, so a zero interval cannot hold the thread here.
    int64_t now = g_get_monotonic_time();
    // The due set is snapshotted before any callback runs, because callbacks may add to, cancel or
    // re-arm entries of the queue.
    std::vector<std::pair<TimerId, uint64_t>> due;
    for (auto& [key, id] : state.queue) {
        if (key.first > now)
            break;
        due.emplace_back(id, key.second);
    }
    for (auto [id, serial] : due) {
        auto it = state.timers.find(id);
        // Cancelled by an earlier callback (or its id reused since).
        if (it == state.timers.end() || it->second.serial != serial || it->second.due > now)
            continue;
        state.queue.erase({ it->second.due, serial });
        // The shared_ptr copy keeps the callback alive through the call, even though a one-shot
        // timer's entry is erased below or a repeating one may be cancelled by its own callback.
        auto callback = it->second.callback;
        if (it->second.repeats) {
            // The next due time counts from now, not from the previous due time, so a repeat that
            // ran late does not fire again to catch up.
            it->second.due = g_get_monotonic_time() + it->second.interval;
            state.queue.emplace(std::make_pair(it->second.due, serial), id);
        } else {
            state.timers.erase(it);
        }
        (*callback)();
    }
    // Re-arming is needed after every round, because GLib keeps the source ready while the ready
    // time stays in the past.
    armTimers(state);
    return G_SOURCE_CONTINUE;
}

}
