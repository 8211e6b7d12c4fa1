#pragma once
// A word that one thread sleeps on until another moves it on: a futex. Moving
// it on never blocks and takes no lock, so the render thread may do it.
// Internal.

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace av {

class Wakeup {
public:
    // The value to hand to waitUnless: read it before checking the condition.
    uint32_t ticket() const { return m_word.load(std::memory_order_acquire); }

    // Sleeps unless the word moved on since `ticket` (or a spurious wake-up).
    // At most `timeout` when one is given.
    void waitUnless(uint32_t ticket, std::chrono::nanoseconds timeout = std::chrono::nanoseconds::zero())
    {
        timespec limit {};
        timespec* limitPointer = nullptr;
        if (timeout.count() > 0) {
            limit.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
            limit.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
            limitPointer = &limit;
        }
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_word), FUTEX_WAIT_PRIVATE, ticket, limitPointer, nullptr, 0);
        m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }

    // Any thread, the render thread included. A wake with nobody asleep
    // costs no system call: a sleeper counted after the word moved finds it
    // moved and does not sleep.
    void wake()
    {
        m_word.fetch_add(1, std::memory_order_seq_cst);
        if (m_sleepers.load(std::memory_order_seq_cst) > 0)
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

private:
    std::atomic<uint32_t> m_sleepers { 0 };
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    std::atomic<uint32_t> m_word { 0 };
};

}
