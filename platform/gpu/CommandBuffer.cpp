/*
 * Records render passes while a buffer is NotEnqueued, then plays them back on the queue's
 * executor thread. Encoders, drawables and handlers are taken only before commit. commit freezes
 * each encoder's pass, marks the buffer Committed and submits it. execute turns each draw into a
 * ShaderHost request against colour attachment 0. complete publishes the status, runs the handlers
 * and only then wakes waitUntilCompleted.
 */
#include "gpu/CommandBuffer.h"

#include "gpu/CommandQueueCore.h"
#include "gpu/ShaderHost.h"

#include <algorithm>
#include <cmath>

namespace gpu {

namespace {

uint32_t packClearColor(const ClearColor& c)
{
    // Values at or below 0, and NaN, give 0, and values at or above 1 give 255. For example red 1,
    // green 0.5, blue 0, alpha 1 packs to 0xFFFF8000 (0.5 rounds from 127.5 to 128).
    auto channel = [](double v) -> uint32_t {
        if (!(v > 0))
            return 0;
        if (v >= 1)
            return 255;
        return static_cast<uint32_t>(std::lround(v * 255.0));
    };
    return channel(c.alpha) << 24 | channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
}

}

void CommandBuffer::addCompletedHandler(CompletedHandler handler)
{
    std::lock_guard lock(m_mutex);
    // After commit the handler is dropped silently.
    if (m_status == CommandBufferStatus::NotEnqueued)
        m_handlers.push_back(std::move(handler));
}

std::shared_ptr<RenderCommandEncoder> CommandBuffer::makeRenderCommandEncoder(const RenderPassDescriptor& descriptor)
{
    std::lock_guard lock(m_mutex);
    if (m_status != CommandBufferStatus::NotEnqueued)
        return nullptr;
    auto encoder = std::make_shared<RenderCommandEncoder>(descriptor);
    m_encoders.push_back(encoder);
    return encoder;
}

void CommandBuffer::presentDrawable(std::shared_ptr<Drawable> drawable)
{
    std::lock_guard lock(m_mutex);
    if (m_status == CommandBufferStatus::NotEnqueued && drawable)
        m_drawables.push_back(std::move(drawable));
}

void CommandBuffer::commit()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_status != CommandBufferStatus::NotEnqueued)
            return;
        // execute later reads m_passes and m_drawables without the mutex; that relies on every
        // mutator refusing once the status leaves NotEnqueued.
        for (auto& encoder : m_encoders)
            m_passes.push_back(encoder->takePass());
        m_encoders.clear();
        m_status = CommandBufferStatus::Committed;
    }
    m_queue->submit(shared_from_this());
}

void CommandBuffer::execute()
{
    for (auto& pass : m_passes) {
        auto& attachment = pass.descriptor.colorAttachments[0];
        // Only colour attachment 0 is drawn, and a pass without a texture there is skipped
        // entirely.
        if (!attachment.texture)
            continue;
        bool clear = attachment.loadAction == LoadAction::Clear;
        uint32_t clearPixel = packClearColor(attachment.clearColor);
        if (pass.draws.empty()) {
            if (clear)
                attachment.texture->fill(clearPixel);
            continue;
        }
        for (size_t i = 0; i < pass.draws.size(); ++i) {
            auto& draw = pass.draws[i];
            ShaderHost::DrawRequest request;
            request.target = attachment.texture;
            request.vertexStart = draw.vertexStart;
            request.vertexCount = draw.vertexCount;
            // The first draw clears what it does not cover, in the same pass over the pixels.
            request.clear = clear && i == 0;
            request.clearPixel = clearPixel;
            request.fragmentBuffers = &draw.fragmentBuffers;
            // The first failing draw ends the buffer with its error: later draws and passes are
            // skipped and no drawable is presented.
            if (auto error = draw.pipeline->host().draw(request)) {
                complete(std::move(error));
                return;
            }
        }
    }
    for (auto& drawable : m_drawables)
        drawable->present();
    complete(std::nullopt);
}

void CommandBuffer::complete(std::optional<foundation::Error> error)
{
    std::vector<CompletedHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        m_error = std::move(error);
        // The final status is set before the handlers run, so status() and error() called inside a
        // handler already report the outcome.
        m_status = m_error ? CommandBufferStatus::Error : CommandBufferStatus::Completed;
        handlers.swap(m_handlers);
    }
    // What the frame held (pipelines, textures, drawables) goes before the handlers run.
    m_passes.clear();
    m_drawables.clear();
    for (auto& handler : handlers)
        handler(*this);
    {
        std::lock_guard lock(m_mutex);
        // m_handlersDone is set only after every handler has returned, so a waiter also sees the
        // handlers' effects; a handler that waits on its own buffer would wait forever.
        m_handlersDone = true;
    }
    m_completedCondition.notify_all();
}

void CommandBuffer::waitUntilCompleted()
{
    std::unique_lock lock(m_mutex);
    // A buffer that was never committed never completes, so waiting on it returns at once.
    if (m_status == CommandBufferStatus::NotEnqueued)
        return;
    m_completedCondition.wait(lock, [&] { return m_handlersDone; });
}

CommandBufferStatus CommandBuffer::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::optional<foundation::Error> CommandBuffer::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

}
