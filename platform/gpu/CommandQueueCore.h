#pragma once
// The executor behind a command queue: one thread that runs committed
// command buffers in order and then their completed handlers. It outlives
// the queue until every committed buffer has completed, and is then joined
// by dispatch's reaper.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace gpu {

class CommandBuffer;

class CommandQueueCore : public std::enable_shared_from_this<CommandQueueCore> {
public:
    // Any thread: a core with its executor thread running.
    static std::shared_ptr<CommandQueueCore> create();
    // Any thread.
    void submit(std::shared_ptr<CommandBuffer> buffer);
    // Any thread: the owning queue is gone; the thread ends once idle.
    void release();

private:
    void run();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<CommandBuffer>> m_pending;
    bool m_released = false;
    std::thread m_thread; // until release hands it to the reaper
};

}
