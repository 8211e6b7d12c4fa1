#pragma once
// A Core Image rendering context: draws images into bitmaps. Contexts share
// nothing; each may be used from one thread at a time.

#include "Bitmap.h"
#include "Geometry.h"
#include "Image.h"

#include <memory>

namespace vision {

struct RenderingContextOptions { };

class RenderingContext {
public:
    // Any thread.
    explicit RenderingContext(const RenderingContextOptions& options = {});

    // The thread using the context. The part of the image inside `rect`
    // (pixels outside the image are transparent) as a bitmap; nothing when
    // the rectangle is empty or the bitmap cannot be made.
    std::shared_ptr<Bitmap> createBitmap(const Image& image, const Rect& rect);
};

}
