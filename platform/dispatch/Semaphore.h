#pragma once
// A counting semaphore. Any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dispatch {

class Semaphore {
public:
    explicit Semaphore(long value) : m_value(value) { }
    void signal()
    {
        // Notify under the lock: a waiter may destroy the semaphore as soon as it wakes.
        std::lock_guard lock(m_mutex);
        ++m_value;
        m_cv.notify_one();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_value > 0; });
        --m_value;
    }
    // Returns false when the time ran out.
    template<typename Duration>
    bool waitFor(Duration timeout)
    {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, timeout, [&] { return m_value > 0; }))
            return false;
        --m_value;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    long m_value;
};

// Runs `block` exactly once per `flag`, whichever thread comes first.
using OnceFlag = std::once_flag;
template<typename F>
void once(OnceFlag& flag, F&& block) { std::call_once(flag, std::forward<F>(block)); }

}
