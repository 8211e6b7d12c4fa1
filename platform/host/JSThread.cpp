#include "JSThread.h"

#include "dispatch/Semaphore.h"
#include "dispatch/ThreadReaper.h"

#include <glib.h>
#include <pthread.h>

#include <algorithm>

namespace host {

namespace {

// GLib source ids are the timer ids; the callback data owns the closure.
struct TimerData {
    std::shared_ptr<std::function<void()>> callback;
    bool repeats;
};

gboolean fireTimer(gpointer data)
{
    auto* timer = static_cast<TimerData*>(data);
    // Hold on first: the callback may cancel its own timer, which frees `timer`.
    bool repeats = timer->repeats;
    auto callback = timer->callback;
    (*callback)();
    return repeats ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void destroyTimer(gpointer data)
{
    std::unique_ptr<TimerData>(static_cast<TimerData*>(data));
}

}

std::shared_ptr<JSThread> JSThread::start(const std::string& name)
{
    std::shared_ptr<JSThread> thread(new JSThread);
    auto state = std::make_shared<State>();
    thread->m_state = state;
    dispatch::Semaphore ready(0);
    thread->m_thread = std::thread([state, name, &ready] {
        state->context = g_main_context_new();
        g_main_context_push_thread_default(state->context);
        state->loop = g_main_loop_new(state->context, FALSE);
        state->threadId = std::this_thread::get_id();
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        ready.signal();
        g_main_loop_run(state->loop);
        g_main_context_pop_thread_default(state->context);
        g_main_loop_unref(state->loop);
        g_main_context_unref(state->context);
    });
    ready.wait();
    return thread;
}

JSThread::~JSThread()
{
    if (isCurrent()) {
        // Inside the loop: it returns once the current closure is done.
        g_main_loop_quit(m_state->loop);
        dispatch::joinWhenDone(std::move(m_thread));
        return;
    }
    // Quit from inside the loop so that closures posted before this run first.
    post([loop = m_state->loop] { g_main_loop_quit(loop); });
    m_thread.join();
}

void JSThread::post(std::function<void()> block)
{
    post(m_state, std::move(block));
}

void JSThread::post(const std::shared_ptr<State>& state, std::function<void()> block)
{
    bool wake = false;
    {
        std::lock_guard lock(state->mutex);
        state->inbox.push_back(std::move(block));
        if (!state->wakeScheduled) {
            state->wakeScheduled = true;
            wake = true;
        }
    }
    if (wake) {
        auto keep = std::make_unique<std::shared_ptr<State>>(state);
        g_main_context_invoke_full(state->context, G_PRIORITY_DEFAULT, &JSThread::drainInbox, keep.release(),
            [](gpointer data) { std::unique_ptr<std::shared_ptr<State>>(static_cast<std::shared_ptr<State>*>(data)); });
    }
}

int JSThread::drainInbox(void* data)
{
    auto state = *static_cast<std::shared_ptr<State>*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(state->mutex);
        batch.swap(state->inbox);
        state->wakeScheduled = false;
    }
    for (auto& block : batch)
        block();
    return G_SOURCE_REMOVE;
}

bool JSThread::isCurrent() const
{
    return std::this_thread::get_id() == m_state->threadId;
}

JSThread::TimerId JSThread::addTimer(std::chrono::milliseconds delay, bool repeats, std::function<void()> callback)
{
    auto interval = static_cast<guint>(std::clamp<long long>(delay.count(), 0, G_MAXINT));
    GSource* source = g_timeout_source_new(interval);
    auto data = std::make_unique<TimerData>(TimerData { std::make_shared<std::function<void()>>(std::move(callback)), repeats });
    g_source_set_callback(source, fireTimer, data.release(), destroyTimer);
    TimerId id = g_source_attach(source, m_state->context);
    g_source_unref(source);
    return id;
}

void JSThread::cancelTimer(TimerId id)
{
    if (GSource* source = g_main_context_find_source_by_id(m_state->context, id))
        g_source_destroy(source);
}

}
