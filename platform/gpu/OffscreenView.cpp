/*
 * Runs one offscreen draw cycle at a time: draw() calls the weakly held delegate, which asks for a
 * drawable from a pool of three and a render pass that clears to opaque black; both are cached for
 * that cycle and dropped when draw() returns. Each presented drawable's callback, which may run on
 * another thread, bumps a shared count and records its texture under a mutex, then wakes any
 * waiter. The callback holds the shared presentation state only weakly, so a presentation after
 * the view is gone changes nothing.
 */
#include "gpu/OffscreenView.h"

namespace gpu {

OffscreenView::OffscreenView(std::shared_ptr<Device> device, Size frameSize, Size drawableSize)
    : m_device(device)
    , m_pool(std::move(device), 3)
    , m_frameSize(frameSize)
    , m_drawableSize(drawableSize)
    , m_presentations(std::make_shared<Presentations>())
{
}

void OffscreenView::setDrawableSize(Size size)
{
    m_drawableSize = size;
    if (auto delegate = m_delegate.lock())
        delegate->drawableSizeWillChange(*this, size);
}

void OffscreenView::draw()
{
    if (auto delegate = m_delegate.lock())
        delegate->drawInView(*this);
    // Dropping both makes the next cycle take a fresh drawable from the pool instead of reusing
    // this one.
    m_currentPass.reset();
    m_currentDrawable.reset();
}

std::shared_ptr<Drawable> OffscreenView::currentDrawable()
{
    // With drawables unavailable and none cached, this returns null, and so does
    // currentRenderPassDescriptor.
    if (!m_currentDrawable && m_drawablesAvailable) {
        std::weak_ptr<Presentations> weak = m_presentations;
        m_currentDrawable = m_pool.nextDrawable(static_cast<int>(m_drawableSize.width), static_cast<int>(m_drawableSize.height), [weak](Drawable& drawable) {
            auto p = weak.lock();
            if (!p)
                return;
            {
                std::lock_guard lock(p->mutex);
                ++p->count;
                p->last = drawable.texture();
            }
            // Waiters are woken after the lock is released, so they can take it at once.
            p->changed.notify_all();
        });
    }
    return m_currentDrawable;
}

std::shared_ptr<RenderPassDescriptor> OffscreenView::currentRenderPassDescriptor()
{
    if (!m_currentPass) {
        auto drawable = currentDrawable();
        if (!drawable)
            return nullptr;
        m_currentPass = std::make_shared<RenderPassDescriptor>();
        auto& attachment = m_currentPass->colorAttachments[0];
        attachment.texture = drawable->texture();
        attachment.loadAction = LoadAction::Clear;
        attachment.clearColor = { 0, 0, 0, 1 };
    }
    return m_currentPass;
}

uint64_t OffscreenView::presentedCount() const
{
    std::lock_guard lock(m_presentations->mutex);
    return m_presentations->count;
}

std::shared_ptr<Texture> OffscreenView::lastPresentedTexture() const
{
    std::lock_guard lock(m_presentations->mutex);
    return m_presentations->last;
}

bool OffscreenView::waitForPresentations(uint64_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_presentations->mutex);
    // The predicate covers spurious wakeups; false means the timeout passed with fewer than count
    // presentations.
    return m_presentations->changed.wait_for(lock, timeout, [&] { return m_presentations->count >= count; });
}

}
