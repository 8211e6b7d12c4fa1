#pragma once
// A view that shows GPU frames. Its delegate draws each frame into the
// view's current drawable; the view shows the drawable presented last.
// Frames are drawn either on request (`setNeedsDisplay`, at most one draw
// per turn of the main run loop) or, when not paused and not drawing on
// request, by a timer at `preferredFramesPerSecond`. The drawables are
// BGRA8Unorm and as large as the bounds times the screen's scale. The
// delegate is held weakly. Main thread, except where stated.

#include "View.h"

#include "gpu/Device.h"
#include "gpu/DrawablePool.h"
#include "gpu/View.h"

#include "dispatch/RunLoop.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ui {

class MetalView : public View, public gpu::DrawableView {
public:
    // Throws std::invalid_argument without a device.
    MetalView(Rect frame, std::shared_ptr<gpu::Device> device);
    ~MetalView() override;

    const std::shared_ptr<gpu::Device>& device() const { return m_device; }

    std::shared_ptr<gpu::DrawableViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<gpu::DrawableViewDelegate> delegate) { m_delegate = std::move(delegate); }

    bool enableSetNeedsDisplay() const { return m_enableSetNeedsDisplay; }
    void setEnableSetNeedsDisplay(bool enable);
    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);
    int preferredFramesPerSecond() const { return m_preferredFramesPerSecond; }
    // Clamped to 1...120.
    void setPreferredFramesPerSecond(int fps);

    gpu::PixelFormat colorPixelFormat() const { return gpu::PixelFormat::BGRA8Unorm; }
    gpu::ClearColor clearColor() const { return m_clearColor; }
    void setClearColor(gpu::ClearColor color) { m_clearColor = color; }

    // Asks for one draw at the end of this turn; ignored unless drawing on request.
    void setNeedsDisplay();
    // Draws one frame now: the delegate draws, then the frame's drawable
    // and pass are let go.
    void draw();
    using View::draw;

    // gpu::DrawableView
    gpu::Size frameSize() const override { return { frame().size.width, frame().size.height }; }
    gpu::Size drawableSize() const override { return m_drawableSize; }
    // Both null when the drawable size is empty or no drawable came free
    // within a second.
    std::shared_ptr<gpu::RenderPassDescriptor> currentRenderPassDescriptor() override;
    std::shared_ptr<gpu::Drawable> currentDrawable() override;

    // View
    void setFrame(Rect frame) override;
    void layoutSubviews() override;
    void draw(GraphicsContext& context) override;

    // Any thread: presentations so far; waiting for a number of them.
    uint64_t presentedCount() const;
    bool waitForPresentations(uint64_t count, std::chrono::milliseconds timeout) const;
    // Any thread: the pixels last presented (B, G, R, A), or empty.
    std::vector<uint8_t> lastPresentedPixels(int* width, int* height) const;

protected:
    void didMoveToWindow() override;

private:
    struct Presentation {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        uint64_t count = 0;
        std::shared_ptr<gpu::Drawable> last;
    };

    void updateDrawableSize();
    void updateTimer();
    std::shared_ptr<gpu::Drawable> presentedDrawable() const;

    std::shared_ptr<gpu::Device> m_device;
    gpu::DrawablePool m_pool;
    std::weak_ptr<gpu::DrawableViewDelegate> m_delegate;
    bool m_enableSetNeedsDisplay = false;
    bool m_paused = false;
    int m_preferredFramesPerSecond = 60;
    gpu::ClearColor m_clearColor { 0, 0, 0, 1 };
    gpu::Size m_drawableSize;
    bool m_needsDisplay = false;
    bool m_displayScheduled = false;
    std::shared_ptr<dispatch::Timer> m_timer;
    std::shared_ptr<gpu::Drawable> m_currentDrawable;
    std::shared_ptr<gpu::RenderPassDescriptor> m_currentPass;
    std::shared_ptr<Presentation> m_presentation;
};

}
