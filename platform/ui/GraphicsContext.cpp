/*
 * Draws fills and bitmaps into a Cairo context. Both bitmap paths wrap their pixels in a temporary
 * ARGB32 image surface, let paintSurface scale it into the destination, then destroy it. Image
 * pixels are converted from straight RGBA to premultiplied native ARGB. BGRA pixels already match
 * that layout and are copied only when their row stride is not a multiple of four.
 */
#include "GraphicsContext.h"

#include <cairo.h>

#include <cstring>
#include <vector>

namespace ui {

void setSourceColor(cairo_t* cr, const Color& c)
{
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

void GraphicsContext::fill(const Rect& r, const Color& color)
{
    // Save and restore keep the colour from leaking into later drawing.
    cairo_save(m_cr);
    setSourceColor(m_cr, color);
    cairo_rectangle(m_cr, r.minX(), r.minY(), r.width(), r.height());
    cairo_fill(m_cr);
    cairo_restore(m_cr);
}

namespace {

void paintSurface(cairo_t* cr, cairo_surface_t* surface, int width, int height, const Rect& dest)
{
    if (width <= 0 || height <= 0 || dest.isEmpty())
        return;
    cairo_save(cr);
    cairo_rectangle(cr, dest.minX(), dest.minY(), dest.width(), dest.height());
    cairo_clip(cr);
    cairo_translate(cr, dest.minX(), dest.minY());
    // Maps surface pixels onto dest: a 100-pixel-wide bitmap drawn into a 50-point dest is scaled
    // by 0.5.
    cairo_scale(cr, dest.width() / width, dest.height() / height);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Pad repeats the edge pixels, so filtering at the borders does not blend in transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

}

void GraphicsContext::drawImage(const Image& image, const Rect& dest)
{
    if (image.isEmpty())
        return;
    int w = image.width(), h = image.height();
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
    std::vector<uint8_t> argb(size_t(stride) * h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = image.data() + size_t(y) * image.bytesPerRow();
        auto* d = reinterpret_cast<uint32_t*>(argb.data() + size_t(y) * stride);
        for (int x = 0; x < w; ++x, s += 4) {
            uint32_t a = s[3];
            // Premultiplies with rounding: channel 200 at alpha 128 gives (200 * 128 + 127) / 255
            // = 100.
            auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
            d[x] = (a << 24) | (pm(s[0]) << 16) | (pm(s[1]) << 8) | pm(s[2]);
        }
    }
    // Cairo reads the vector's bytes without copying them, so the surface is destroyed while the
    // vector still lives.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(argb.data(), CAIRO_FORMAT_ARGB32, w, h, stride);
    paintSurface(m_cr, surface, w, h, dest);
    cairo_surface_destroy(surface);
}

void GraphicsContext::drawBGRAPixels(const uint8_t* pixels, int width, int height, size_t bytesPerRow, const Rect& dest)
{
    if (!pixels || width <= 0 || height <= 0)
        return;
    // Cairo's ARGB32 is a native-endian 32-bit word: on little-endian
    // machines that is B, G, R, A in memory, the drawable's own layout.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    size_t rowBytes = size_t(width) * 4;
    if (bytesPerRow < rowBytes)
        return;
    std::vector<uint8_t> aligned;
    const uint8_t* data = pixels;
    size_t stride = bytesPerRow;
    // ARGB32 rows are read as 32-bit words, so an odd stride is repacked into tight rows of width
    // * 4 bytes.
    if (bytesPerRow % 4 != 0) {
        aligned.resize(rowBytes * height);
        for (int y = 0; y < height; ++y)
            std::memcpy(aligned.data() + y * rowBytes, pixels + y * bytesPerRow, rowBytes);
        data = aligned.data();
        stride = rowBytes;
    }
    cairo_surface_t* surface = cairo_image_surface_create_for_data(const_cast<uint8_t*>(data), CAIRO_FORMAT_ARGB32, width, height, int(stride));
    paintSurface(m_cr, surface, width, height, dest);
    cairo_surface_destroy(surface);
}

}
