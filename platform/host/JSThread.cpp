#include "JSThread.h"

#include "dispatch/Semaphore.h"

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
    dispatch::Semaphore ready(0);
    thread->m_thread = std::thread([raw = thread.get(), name, &ready] {
        raw->m_context = g_main_context_new();
        g_main_context_push_thread_default(raw->m_context);
        raw->m_loop = g_main_loop_new(raw->m_context, FALSE);
        raw->m_threadId = std::this_thread::get_id();
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        ready.signal();
        g_main_loop_run(raw->m_loop);
        g_main_context_pop_thread_default(raw->m_context);
        g_main_loop_unref(raw->m_loop);
        g_main_context_unref(raw->m_context);
    });
    ready.wait();
    return thread;
}

JSThread::~JSThread()
{
    // Quit from inside the loop so that closures posted before this run first.
    post([loop = m_loop] { g_main_loop_quit(loop); });
    if (isCurrent())
        m_thread.detach();
    else
        m_thread.join();
}

void JSThread::post(std::function<void()> block)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_inbox.push_back(std::move(block));
        if (!m_wakeScheduled) {
            m_wakeScheduled = true;
            wake = true;
        }
    }
    if (wake)
        g_main_context_invoke(m_context, &JSThread::drainInbox, this);
}

int JSThread::drainInbox(void* data)
{
    auto* self = static_cast<JSThread*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->m_mutex);
        batch.swap(self->m_inbox);
        self->m_wakeScheduled = false;
    }
    for (auto& block : batch)
        block();
    return G_SOURCE_REMOVE;
}

bool JSThread::isCurrent() const
{
    return std::this_thread::get_id() == m_threadId;
}

JSThread::TimerId JSThread::addTimer(std::chrono::milliseconds delay, bool repeats, std::function<void()> callback)
{
    auto interval = static_cast<guint>(std::clamp<long long>(delay.count(), 0, G_MAXINT));
    GSource* source = g_timeout_source_new(interval);
    auto data = std::make_unique<TimerData>(TimerData { std::make_shared<std::function<void()>>(std::move(callback)), repeats });
    g_source_set_callback(source, fireTimer, data.release(), destroyTimer);
    TimerId id = g_source_attach(source, m_context);
    g_source_unref(source);
    return id;
}

void JSThread::cancelTimer(TimerId id)
{
    if (GSource* source = g_main_context_find_source_by_id(m_context, id))
        g_source_destroy(source);
}

}
