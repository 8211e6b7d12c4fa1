#pragma once
// A command queue: hands out command buffers and runs the committed ones in
// order on its executor thread, which is also the completion thread. Work
// committed before the queue is released still runs to completion.

#include "gpu/CommandBuffer.h"

#include <memory>

namespace gpu {

class CommandQueueCore;

class CommandQueue {
public:
    explicit CommandQueue(std::shared_ptr<CommandQueueCore> core) : m_core(std::move(core)) { }
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Any thread.
    std::shared_ptr<CommandBuffer> makeCommandBuffer();

private:
    std::shared_ptr<CommandQueueCore> m_core;
};

}
