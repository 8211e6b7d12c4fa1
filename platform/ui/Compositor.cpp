/*
 * Draws the screen's windows and view trees with cairo into ARGB32 surfaces and turns those into
 * images. drawView recurses through each view in its parent's coordinates, and drawScreen paints
 * black and scales points to pixels before drawing each window. toImage converts cairo's
 * premultiplied words into straight RGBA bytes. render keeps one screen-sized surface in a static
 * between calls, renderBGRA draws straight into caller memory without conversion, and renderView
 * draws one tree onto a fresh transparent surface.
 */
#include "Compositor.h"

#include "GraphicsContext.h"
#include "Screen.h"
#include "View.h"
#include "Window.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ui {

namespace {

void drawView(cairo_t* cr, View& view)
{
    // Hidden or fully transparent views skip their whole subtree, children included.
    if (view.isHidden() || view.alpha() <= 0)
        return;
    Rect frame = view.frame();
    cairo_save(cr);
    // Moving to the frame's origin makes the view's own drawing and its subviews' frames relative
    // to this view.
    cairo_translate(cr, frame.minX(), frame.minY());
    Rect bounds = view.bounds();
    if (view.clipsToBounds()) {
        cairo_rectangle(cr, 0, 0, bounds.width(), bounds.height());
        cairo_clip(cr);
    }
    // Partial opacity is applied to the view and its subviews as one group, so overlapping
    // children do not show through each other.
    bool grouped = view.alpha() < 1;
    if (grouped)
        cairo_push_group(cr);
    if (auto bg = view.backgroundColor(); bg && bg->alpha > 0) {
        setSourceColor(cr, *bg);
        cairo_rectangle(cr, 0, 0, bounds.width(), bounds.height());
        cairo_fill(cr);
    }
    {
        // The extra save keeps any state the view's draw leaves on the context from reaching its
        // subviews.
        cairo_save(cr);
        GraphicsContext context(cr);
        view.draw(context);
        cairo_restore(cr);
    }
    auto children = view.subviews();
    for (auto& child : children)
        drawView(cr, *child);
    if (grouped) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, view.alpha());
    }
    cairo_restore(cr);
}

// Cairo keeps premultiplied native-endian ARGB; images are straight RGBA.
Image toImage(cairo_surface_t* surface, double scale)
{
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface);
    int h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    Image image(w, h, scale);
    auto convert = [](uint32_t p, uint8_t* d) {
        uint32_t a = p >> 24;
        uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (a != 0 && a != 255) {
            // Undoes the premultiplication with rounding: a premultiplied red of 64 at alpha 128
            // gives (64*255 + 64) / 128 = 128; alpha 0 and 255 need no division.
            r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
        }
        d[0] = uint8_t(r);
        d[1] = uint8_t(g);
        d[2] = uint8_t(b);
        d[3] = uint8_t(a);
    };
    for (int y = 0; y < h; ++y) {
        auto* src = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        uint8_t* dst = image.data() + size_t(y) * image.bytesPerRow();
        int x = 0;
#ifdef __SSE2__
        // Opaque pixels (most of a screen) only change byte order, four at a time.
        const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
        const __m128i keep = _mm_set1_epi32(int(0xff00ff00u));
        const __m128i low = _mm_set1_epi32(0xff);
        for (; x + 4 <= w; x += 4) {
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
            // All four alpha bytes must be 255; otherwise the four pixels go through the scalar
            // conversion.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(p, alpha), alpha)) != 0xffff) {
                for (int i = 0; i < 4; ++i)
                    convert(src[x + i], dst + size_t(x + i) * 4);
                continue;
            }
            // On little-endian x86 the word holds A, R, G, B from the top byte down; keeping A and
            // G in place and swapping R with B gives the R, G, B, A byte order in memory.
            __m128i rgba = _mm_or_si128(_mm_and_si128(p, keep),
                _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low), _mm_slli_epi32(_mm_and_si128(p, low), 16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(x) * 4), rgba);
        }
#endif
        // Picks up the last w % 4 pixels of the row, or the whole row without SSE2.
        for (; x < w; ++x)
            convert(src[x], dst + size_t(x) * 4);
    }
    return image;
}

void drawScreen(const Screen& screen, cairo_surface_t* surface)
{
    cairo_t* cr = cairo_create(surface);
    // The black background also covers every pixel that no window reaches, which matters because
    // render reuses its surface between frames.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_scale(cr, screen.scale(), screen.scale());
    for (auto& window : screen.windows())
        drawView(cr, *window);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

}

Image Compositor::render(const Screen& screen)
{
    int w = screen.pixelWidth(), h = screen.pixelHeight();
    // The screen-sized surface is kept between frames: fresh pages for
    // five megabytes cost more than drawing into them.
    static cairo_surface_t* surface = nullptr;
    // Recreated only when the screen's pixel size changes; the shared static relies on all
    // rendering staying on the main thread.
    if (!surface || cairo_image_surface_get_width(surface) != w || cairo_image_surface_get_height(surface) != h) {
        if (surface)
            cairo_surface_destroy(surface);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    }
    drawScreen(screen, surface);
    return toImage(surface, screen.scale());
}

void Compositor::renderBGRA(const Screen& screen, std::vector<uint8_t>& pixels)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cairo's ARGB32 words are B, G, R, A in memory");
    int w = screen.pixelWidth(), h = screen.pixelHeight();
    pixels.resize(size_t(w) * size_t(h) * 4);
    // Drawn straight into the caller's storage: rows of whole 32-bit words
    // are a stride cairo takes.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, w, h, w * 4);
    drawScreen(screen, surface);
    cairo_surface_destroy(surface);
}

Image Compositor::renderView(View& view, double scale)
{
    Rect b = view.bounds();
    // Pixel size comes from the rounded bounds, e.g. 100.4 points at scale 2 gives 201 pixels; a
    // size of zero or less gives an empty image.
    int w = int(std::lround(b.width() * scale)), h = int(std::lround(b.height() * scale));
    if (w <= 0 || h <= 0)
        return {};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    // Cancels drawView's move to the frame origin, so the view lands at the surface's top-left
    // corner.
    cairo_translate(cr, -view.frame().minX(), -view.frame().minY());
    drawView(cr, view);
    cairo_destroy(cr);
    Image image = toImage(surface, scale);
    cairo_surface_destroy(surface);
    return image;
}

}
