/*
 * Shows GPU frames in a view. Its delegate draws into drawables taken from a pool of three, sized
 * to the frame times the screen's scale. Each drawable's pool callback records it as the last
 * presented frame in a mutex-guarded Presentation, which other threads read to count, wait for and
 * copy frames. Draws come from a repeating main run-loop timer or from setNeedsDisplay, which
 * folds requests into one display-phase callback. The per-frame drawable and pass are cached
 * across calls during a draw and dropped after it.
 */
#include "MetalView.h"

#include "foundation/StartupTrace.h"

#include "GraphicsContext.h"
#include "Screen.h"
#include "UpdateCycle.h"

#include "foundation/Console.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ui {

namespace {

constexpr size_t DrawableCount = 3;

// This runs in the initializer list, before m_pool is built from m_device, so the pool never gets
// a null device.
std::shared_ptr<gpu::Device> requireDevice(std::shared_ptr<gpu::Device> device)
{
    if (!device)
        throw std::invalid_argument("a Metal view needs a device");
    return device;
}

}

MetalView::MetalView(Rect frame, std::shared_ptr<gpu::Device> device)
    : View(frame)
    , m_device(requireDevice(device))
    , m_pool(m_device, DrawableCount)
    , m_presentation(std::make_shared<Presentation>())
{
    updateDrawableSize();
}

MetalView::~MetalView()
{
    if (m_timer)
        m_timer->invalidate();
}

void MetalView::setEnableSetNeedsDisplay(bool enable)
{
    m_enableSetNeedsDisplay = enable;
    updateTimer();
}

void MetalView::setPaused(bool paused)
{
    m_paused = paused;
    updateTimer();
}

void MetalView::setPreferredFramesPerSecond(int fps)
{
    // For example, 0 becomes 1 and 240 becomes 120. The timer is dropped and rebuilt because its
    // interval is fixed when it is created.
    m_preferredFramesPerSecond = std::clamp(fps, 1, 120);
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    updateTimer();
}

void MetalView::updateTimer()
{
    // A timer runs only while the view is in a window, not paused and not drawing on request;
    // otherwise any timer is stopped.
    bool wanted = !m_paused && !m_enableSetNeedsDisplay && window();
    if (!wanted) {
        if (m_timer) {
            m_timer->invalidate();
            m_timer.reset();
        }
        return;
    }
    if (m_timer)
        return;
    std::weak_ptr<View> weakSelf = weak_from_this();
    // At 60 frames per second the interval is 1/60 s, about 16.7 ms, in the run loop's clock
    // units.
    auto interval = std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(1.0 / m_preferredFramesPerSecond));
    m_timer = dispatch::RunLoop::main().scheduleTimer(interval, true, true, [weakSelf](dispatch::Timer& timer) {
        // The weak pointer was taken from this view, so the cast gives back the MetalView; once
        // the view is gone, the timer stops itself.
        if (auto self = std::static_pointer_cast<MetalView>(weakSelf.lock()))
            self->draw();
        else
            timer.invalidate();
    });
}

void MetalView::setNeedsDisplay()
{
    if (!m_enableSetNeedsDisplay)
        return;
    m_needsDisplay = true;
    // Several requests before the display phase share one scheduled callback, so they cause only
    // one draw.
    if (m_displayScheduled)
        return;
    m_displayScheduled = true;
    std::weak_ptr<View> weakSelf = weak_from_this();
    UpdateCycle::main().schedule(UpdateCycle::Phase::Display, [weakSelf] {
        auto self = std::static_pointer_cast<MetalView>(weakSelf.lock());
        if (!self)
            return;
        // This is cleared before drawing, so a setNeedsDisplay made during the draw schedules a
        // fresh pass.
        self->m_displayScheduled = false;
        if (self->m_needsDisplay) {
            self->m_needsDisplay = false;
            self->draw();
        }
    });
}

void MetalView::draw()
{
    // Needs the view to be owned by a shared_ptr.
    auto self = shared_from_this(); // the delegate may drop the view's last owner
    if (auto delegate = m_delegate.lock()) {
        // Draws come from the run loop's timers and display pass: a frame that
        // fails ends there, not in the run loop.
        try {
            delegate->drawInView(*this);
        } catch (const std::exception& error) {
            foundation::printDiagnostic(std::string("MetalView: a frame failed: ") + error.what());
        }
    }
    // Dropping both caches makes the next frame ask the pool for a new drawable and build a new
    // pass.
    m_currentPass.reset();
    m_currentDrawable.reset();
}

std::shared_ptr<gpu::Drawable> MetalView::currentDrawable()
{
    if (m_currentDrawable)
        return m_currentDrawable;
    // The pixel size is truncated to int; a zero size gives no drawable.
    int w = int(m_drawableSize.width), h = int(m_drawableSize.height);
    if (w <= 0 || h <= 0)
        return nullptr;
    // The drawable keeps itself alive while it is shown, so that its
    // texture is not drawn into again until another frame replaces it.
    auto self = std::make_shared<std::weak_ptr<gpu::Drawable>>();
    std::weak_ptr<Presentation> weakPresentation = m_presentation;
    auto drawable = m_pool.nextDrawable(w, h, [self, weakPresentation](gpu::Drawable&) {
        auto presentation = weakPresentation.lock();
        auto shown = self->lock();
        if (!presentation || !shown)
            return;
        std::shared_ptr<gpu::Drawable> replaced;
        {
            std::lock_guard lock(presentation->mutex);
            // The previous drawable is kept in replaced until the lock is released, so it is let
            // go outside the mutex.
            replaced = std::exchange(presentation->last, shown);
            // Counts one per presentation; waitForPresentations compares against this count.
            ++presentation->count;
        }
        foundation::markStartup("frame");
        presentation->changed.notify_all();
    });
    if (!drawable)
        return nullptr;
    *self = drawable;
    m_currentDrawable = drawable;
    return drawable;
}

std::shared_ptr<gpu::RenderPassDescriptor> MetalView::currentRenderPassDescriptor()
{
    if (m_currentPass)
        return m_currentPass;
    auto drawable = currentDrawable();
    if (!drawable)
        return nullptr;
    auto pass = std::make_shared<gpu::RenderPassDescriptor>();
    pass->colorAttachments[0].texture = drawable->texture();
    // Every frame starts cleared to m_clearColor.
    pass->colorAttachments[0].loadAction = gpu::LoadAction::Clear;
    pass->colorAttachments[0].clearColor = m_clearColor;
    m_currentPass = pass;
    return pass;
}

void MetalView::setFrame(Rect frame)
{
    View::setFrame(frame);
    updateDrawableSize();
}

void MetalView::layoutSubviews()
{
    updateDrawableSize();
}

void MetalView::didMoveToWindow()
{
    updateDrawableSize();
    updateTimer();
}

void MetalView::updateDrawableSize()
{
    double scale = Screen::main().scale();
    // Rounds to the nearest pixel: 390 points at scale 2 give 780, and 100.3 points at scale 3
    // give 301.
    gpu::Size size { std::floor(frame().size.width * scale + 0.5), std::floor(frame().size.height * scale + 0.5) };
    // The negated tests also catch NaN; any non-positive side makes both sides zero.
    if (!(size.width > 0) || !(size.height > 0))
        size = { 0, 0 };
    // The delegate hears only about real size changes.
    if (size == m_drawableSize)
        return;
    m_drawableSize = size;
    if (auto delegate = m_delegate.lock())
        delegate->drawableSizeWillChange(*this, size);
}

std::shared_ptr<gpu::Drawable> MetalView::presentedDrawable() const
{
    std::lock_guard lock(m_presentation->mutex);
    return m_presentation->last;
}

void MetalView::draw(GraphicsContext& context)
{
    // The view shows the last presented drawable, not the one being drawn into now.
    auto shown = presentedDrawable();
    if (!shown || !shown->texture())
        return;
    foundation::markStartup("shown");
    auto& texture = *shown->texture();
    context.drawBGRAPixels(reinterpret_cast<const uint8_t*>(texture.pixels()), texture.width(), texture.height(), texture.bytesPerRow(), bounds());
}

uint64_t MetalView::presentedCount() const
{
    std::lock_guard lock(m_presentation->mutex);
    return m_presentation->count;
}

bool MetalView::waitForPresentations(uint64_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_presentation->mutex);
    // The count is checked again at each wakeup; the result is false if the timeout passes first.
    // With five frames presented, waiting for 6 waits for the next one.
    return m_presentation->changed.wait_for(lock, timeout, [&] { return m_presentation->count >= count; });
}

std::vector<uint8_t> MetalView::lastPresentedPixels(int* width, int* height) const
{
    auto shown = presentedDrawable();
    // Before anything is presented, the sizes are set to zero and the result is empty.
    if (!shown || !shown->texture()) {
        if (width)
            *width = 0;
        if (height)
            *height = 0;
        return {};
    }
    if (width)
        *width = shown->texture()->width();
    if (height)
        *height = shown->texture()->height();
    return shown->texture()->bytes();
}

}
