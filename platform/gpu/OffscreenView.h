#pragma once
// A view that is never on screen: drawables of a fixed pixel size, a frame
// size in points, a weak delegate and the last presented texture for reading
// back. Used by tests and benchmarks in place of the UI's Metal view.

#include "gpu/DrawablePool.h"
#include "gpu/View.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace gpu {

class OffscreenView : public DrawableView {
public:
    // Main thread (the thread that draws).
    OffscreenView(std::shared_ptr<Device> device, Size frameSize, Size drawableSize);

    void setDelegate(std::weak_ptr<DrawableViewDelegate> delegate) { m_delegate = std::move(delegate); }
    void setFrameSize(Size size) { m_frameSize = size; }
    // Tells the delegate, as a resized view does.
    void setDrawableSize(Size size);
    // When false, the view has no drawable (as when the display is gone).
    void setDrawablesAvailable(bool available) { m_drawablesAvailable = available; }

    // One draw cycle: the delegate draws, then the frame's drawable is released.
    void draw();

    Size frameSize() const override { return m_frameSize; }
    Size drawableSize() const override { return m_drawableSize; }
    std::shared_ptr<RenderPassDescriptor> currentRenderPassDescriptor() override;
    std::shared_ptr<Drawable> currentDrawable() override;

    // Any thread: presentations so far, and the texture last presented.
    uint64_t presentedCount() const;
    std::shared_ptr<Texture> lastPresentedTexture() const;
    // Any thread: waits until at least `count` presentations happened.
    bool waitForPresentations(uint64_t count, std::chrono::milliseconds timeout) const;

private:
    struct Presentations {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        uint64_t count = 0;
        std::shared_ptr<Texture> last;
    };
    std::shared_ptr<Device> m_device;
    DrawablePool m_pool;
    std::weak_ptr<DrawableViewDelegate> m_delegate;
    Size m_frameSize;
    Size m_drawableSize;
    bool m_drawablesAvailable = true;
    std::shared_ptr<Drawable> m_currentDrawable;
    std::shared_ptr<RenderPassDescriptor> m_currentPass;
    std::shared_ptr<Presentations> m_presentations;
};

}
