#pragma once
// What a view draws into: a Cairo context whose user space is the view's
// bounds in points (the compositor has already applied position and scale).
// Main thread, during drawing only.

#include "Color.h"
#include "Geometry.h"
#include "Image.h"

#include <cstdint>

typedef struct _cairo cairo_t;

namespace ui {

class GraphicsContext {
public:
    explicit GraphicsContext(cairo_t* cr) : m_cr(cr) { }

    cairo_t* cairo() const { return m_cr; }

    void fill(const Rect& rect, const Color& color);
    // Scales the image to fill `dest`.
    void drawImage(const Image& image, const Rect& dest);
    // 8-bit pixels in blue, green, red, alpha order with premultiplied
    // alpha (as a GPU drawable holds them), scaled to fill `dest`.
    void drawBGRAPixels(const uint8_t* pixels, int width, int height, size_t bytesPerRow, const Rect& dest);

private:
    cairo_t* m_cr;
};

// Cairo helpers shared by the compositor and declarative drawing.
void setSourceColor(cairo_t* cr, const Color& color);

}
