#include "av/TapThread.h"

#include <chrono>

namespace av {
namespace {

// Offline, the render thread and the tap thread hand every block back and
// forth; a short spin before sleeping saves two wake-ups a block.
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

TapThread::TapThread()
    : m_state(std::make_shared<State>())
{
    std::lock_guard lock(m_state->mutex);
    m_thread = std::thread(run, m_state);
    m_state->id = m_thread.get_id();
}

TapThread::~TapThread()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->quit = true;
        m_state->jobs.clear();
        m_state->changed.notify_all();
    }
    if (isCurrent())
        m_thread.detach();
    else
        m_thread.join();
}

void TapThread::run(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->mutex);
    while (true) {
        if (state->jobs.empty() && !state->quit) {
            lock.unlock();
            spinUntil([&] { return state->posted.load() != state->finished.load(); });
            lock.lock();
        }
        state->changed.wait(lock, [&] { return state->quit || !state->jobs.empty(); });
        if (state->quit)
            return;
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->running = true;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        state->running = false;
        state->finished.fetch_add(1);
        state->changed.notify_all();
    }
}

void TapThread::post(std::function<void()> job)
{
    std::lock_guard lock(m_state->mutex);
    m_state->jobs.push_back(std::move(job));
    m_state->posted.fetch_add(1);
    m_state->changed.notify_all();
}

void TapThread::waitUntilIdle(const std::atomic<bool>& abandon)
{
    State& state = *m_state;
    if (spinUntil([&] { return state.finished.load() == state.posted.load() || abandon.load(); }))
        return;
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] {
        return (m_state->jobs.empty() && !m_state->running) || m_state->quit || abandon.load();
    });
}

void TapThread::wake()
{
    std::lock_guard lock(m_state->mutex);
    m_state->changed.notify_all();
}

bool TapThread::isCurrent() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->id == std::this_thread::get_id();
}

}
