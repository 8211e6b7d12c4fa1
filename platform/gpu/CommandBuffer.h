#pragma once
// One frame's worth of GPU work. Encode and commit on one thread; the work
// runs on the command queue's executor thread, and the completed handlers
// run there afterwards, in the order they were added.

#include "gpu/Drawable.h"
#include "gpu/RenderCommandEncoder.h"
#include "gpu/RenderPass.h"

#include "foundation/Error.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace gpu {

// Error domain and codes of failed command buffers (as the platform numbers them).
inline constexpr const char* CommandBufferErrorDomain = "MTLCommandBufferErrorDomain";
enum class CommandBufferError : long {
    Internal = 1,
    Timeout = 2,
    PageFault = 3,
    NotPermitted = 7,
    OutOfMemory = 8,
};

enum class CommandBufferStatus {
    NotEnqueued,
    Committed,
    Completed,
    Error,
};

class CommandQueueCore;

class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
public:
    using CompletedHandler = std::function<void(CommandBuffer&)>;

    explicit CommandBuffer(std::shared_ptr<CommandQueueCore> queue) : m_queue(std::move(queue)) { }

    // Before commit. The handler runs on the completion thread.
    void addCompletedHandler(CompletedHandler handler);
    // Before commit. The encoder's commands join the buffer when it is committed.
    std::shared_ptr<RenderCommandEncoder> makeRenderCommandEncoder(const RenderPassDescriptor& descriptor);
    // Before commit: present the drawable once the buffer's work is done.
    void presentDrawable(std::shared_ptr<Drawable> drawable);
    // Hands the buffer to the queue's executor. Committing twice is ignored.
    void commit();

    // Any thread; not from a completed handler of this buffer.
    void waitUntilCompleted();
    CommandBufferStatus status() const;
    // The failure, once the buffer completed with one.
    std::optional<foundation::Error> error() const;

private:
    friend class CommandQueueCore;
    void execute();
    void complete(std::optional<foundation::Error> error);

    std::shared_ptr<CommandQueueCore> m_queue;
    std::vector<std::shared_ptr<RenderCommandEncoder>> m_encoders;
    std::vector<EncodedRenderPass> m_passes;
    std::vector<std::shared_ptr<Drawable>> m_drawables;
    std::vector<CompletedHandler> m_handlers;

    mutable std::mutex m_mutex;
    std::condition_variable m_completedCondition;
    CommandBufferStatus m_status = CommandBufferStatus::NotEnqueued;
    std::optional<foundation::Error> m_error;
    bool m_handlersDone = false;
};

}
