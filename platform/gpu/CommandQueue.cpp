/*
 * Runs each queue's committed command buffers one at a time, in submission order, on a dedicated
 * thread. submit appends to m_pending under the mutex. run pops and executes outside the lock, so
 * submitters are not blocked during a frame. release lets the thread drain what is left before it
 * exits.
 */
#include "gpu/CommandQueue.h"

#include "gpu/CommandQueueCore.h"

#include "dispatch/ThreadReaper.h"

#include <thread>

namespace gpu {

std::shared_ptr<CommandQueueCore> CommandQueueCore::create()
{
    auto core = std::make_shared<CommandQueueCore>();
    // The thread keeps the core alive until it has drained after release.
    core->m_thread = std::thread([core] { core->run(); });
    return core;
}

void CommandQueueCore::submit(std::shared_ptr<CommandBuffer> buffer)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(buffer));
    }
    m_wake.notify_one();
}

void CommandQueueCore::release()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        thread = std::move(m_thread);
    }
    m_wake.notify_one();
    // Committed buffers still complete; the queue's owner does not wait for them.
    dispatch::joinWhenDone(std::move(thread));
}

void CommandQueueCore::run()
{
    for (;;) {
        std::shared_ptr<CommandBuffer> next;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return !m_pending.empty() || m_released; });
            // The thread exits only when released and empty, so buffers submitted before release
            // still execute.
            if (m_pending.empty())
                return;
            next = std::move(m_pending.front());
            m_pending.pop_front();
        }
        next->execute();
    }
}

CommandQueue::~CommandQueue()
{
    m_core->release();
}

std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer()
{
    return std::make_shared<CommandBuffer>(m_core);
}

}
