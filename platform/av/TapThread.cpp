#include "av/TapThread.h"

#include "dispatch/ThreadReaper.h"

#include <chrono>
#include <pthread.h>

namespace av {
namespace {

// Offline, the render thread and the tap thread hand every block back and
// forth; a short spin before sleeping saves two wake-ups a block. Real time
// never spins.
constexpr auto SpinTime = std::chrono::microseconds(50);

template<typename Condition>
bool spinUntil(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + SpinTime;
    do {
        if (condition())
            return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}

TapThread::TapThread(Work work)
    : m_state(std::make_shared<State>())
{
    m_state->work = std::move(work);
}

TapThread::~TapThread()
{
    std::unique_lock lock(m_state->mutex);
    m_state->quit = true;
    m_state->workReady.wake();
    std::thread thread = std::move(m_state->thread);
    lock.unlock();
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        dispatch::joinWhenDone(std::move(thread)); // it holds its state and ends when the block returns
    else
        thread.join();
}

void TapThread::start()
{
    State& state = *m_state;
    std::lock_guard lock(state.mutex);
    state.retired = false;
    if (state.running || state.quit)
        return;
    if (state.thread.joinable())
        state.thread.join(); // it said it ends, under the mutex
    // Running first: a tap installed from now on makes its blocks itself.
    state.running = true;
    if (state.work.prepare)
        state.work.prepare();
    state.thread = std::thread([state = m_state] {
        pthread_setname_np(pthread_self(), "av-tap");
        run(state);
    });
    state.threadId = state.thread.get_id();
}

void TapThread::retire()
{
    std::lock_guard lock(m_state->mutex);
    m_state->retired = true;
    m_state->workReady.wake();
}

bool TapThread::isCurrent() const
{
    return m_state->threadId.load() == std::this_thread::get_id();
}

void TapThread::signal()
{
    m_state->signalled.fetch_add(1, std::memory_order_acq_rel);
    m_state->workReady.wake();
}

void TapThread::blockDone()
{
    m_state->done.fetch_add(1, std::memory_order_acq_rel);
    m_state->idle.wake();
}

void TapThread::run(const std::shared_ptr<State>& state)
{
    for (;;) {
        uint32_t ticket = state->workReady.ticket();
        if (state->done.load() != state->signalled.load()) {
            {
                std::lock_guard lock(state->mutex);
                if (state->quit)
                    break;
            }
            uint64_t taken = state->work.drain();
            if (taken == 0) // signalled before the block was in reach: look again shortly
                state->workReady.waitUnless(ticket, std::chrono::milliseconds(1));
            continue;
        }
        {
            std::lock_guard lock(state->mutex);
            if (state->quit)
                break;
            if (state->retired) {
                state->running = false;
                if (state->work.release)
                    state->work.release();
                return;
            }
        }
        state->workReady.waitUnless(ticket);
    }
    std::lock_guard lock(state->mutex);
    state->running = false;
}

void TapThread::waitUntilIdle(const std::atomic<bool>& abandon)
{
    State& state = *m_state;
    auto idle = [&] { return state.done.load() == state.signalled.load() || abandon.load(); };
    if (spinUntil(idle))
        return;
    for (;;) {
        uint32_t ticket = state.idle.ticket();
        if (idle())
            return;
        state.idle.waitUnless(ticket, std::chrono::milliseconds(10));
    }
}

void TapThread::wake()
{
    m_state->idle.wake();
}

}
