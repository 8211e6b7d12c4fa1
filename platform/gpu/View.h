#pragma once
// What a renderer needs of a view that shows GPU frames: its size, and a
// drawable with a render pass for the frame being drawn. The UI's Metal view
// and the offscreen view implement it; a delegate draws into it.

#include "gpu/Drawable.h"
#include "gpu/RenderPass.h"
#include "gpu/Types.h"

#include <memory>

namespace gpu {

class DrawableView {
public:
    virtual ~DrawableView() = default;
    // The view's frame size, in points. Main thread.
    virtual Size frameSize() const = 0;
    // The size of its drawables, in pixels. Main thread.
    virtual Size drawableSize() const = 0;
    // A pass that clears and draws into the current drawable's texture, or
    // null when no drawable is available. Main thread, during a draw.
    virtual std::shared_ptr<RenderPassDescriptor> currentRenderPassDescriptor() = 0;
    // The drawable of the frame being drawn (the same one the pass draws
    // into), or null. Main thread, during a draw.
    virtual std::shared_ptr<Drawable> currentDrawable() = 0;
};

class DrawableViewDelegate {
public:
    virtual ~DrawableViewDelegate() = default;
    // Main thread.
    virtual void drawableSizeWillChange(DrawableView& view, Size size) = 0;
    // Main thread: draw one frame.
    virtual void drawInView(DrawableView& view) = 0;
};

}
