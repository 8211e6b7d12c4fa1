#include "gpu/CommandQueue.h"

#include "gpu/CommandQueueCore.h"

#include <thread>

namespace gpu {

std::shared_ptr<CommandQueueCore> CommandQueueCore::create()
{
    auto core = std::make_shared<CommandQueueCore>();
    // The thread keeps the core alive until it has drained after release.
    std::thread([core] { core->run(); }).detach();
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
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_wake.notify_one();
}

void CommandQueueCore::run()
{
    for (;;) {
        std::shared_ptr<CommandBuffer> next;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return !m_pending.empty() || m_released; });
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
