/*
 * Renders a region of an image into a four-channel, 8-bit bitmap with straight alpha. createBitmap
 * rounds the requested rectangle to whole pixels and intersects it with the image's extent. It
 * leaves every pixel outside that overlap transparent. Gray sources are expanded to opaque BGRA,
 * and four-channel sources are unpremultiplied through one shared lookup table.
 */
#include "RenderingContext.h"

#include "ImagePixels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vision {

namespace {

// c * 255 / a, rounded and capped, for every alpha and premultiplied value.
const std::vector<uint8_t>& unpremultiplyTable()
{
    // The table is a function-local static, so it is built once even with concurrent callers. Row
    // a holds c*255/a, rounded, for every c. For example, with a=128 and c=64: (16320+64)/128 =
    // 128.
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(256 * 256, 0);
        // Alpha 0 is skipped, so that row stays zero; unpremultiply handles alpha 0 before it
        // reads the table.
        for (unsigned a = 1; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c)
                t[a * 256 + c] = uint8_t(std::min(255u, (c * 255u + a / 2) / a));
        return t;
    }();
    return table;
}

// Premultiplied to straight alpha; the channel order is kept.
void unpremultiply(const cv::Mat& from, cv::Mat& into)
{
    const uint8_t* table = unpremultiplyTable().data();
    // Rows are split across OpenCV's worker threads, and each chunk writes only its own
    // destination rows. `into` must already have the same size as `from`.
    cv::parallel_for_(cv::Range(0, from.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uint8_t* s = from.ptr<uint8_t>(y);
            uint8_t* d = into.ptr<uint8_t>(y);
            for (int x = 0; x < from.cols; ++x, s += 4, d += 4) {
                unsigned a = s[3];
                // Opaque and fully transparent pixels bypass the table. They are copied unchanged
                // or zeroed whole.
                if (a == 255) {
                    std::memcpy(d, s, 4);
                } else if (a == 0) {
                    std::memset(d, 0, 4);
                } else {
                    const uint8_t* row = table + a * 256;
                    d[0] = row[s[0]], d[1] = row[s[1]], d[2] = row[s[2]], d[3] = uint8_t(a);
                }
            }
        }
    });
}

}

RenderingContext::RenderingContext(const RenderingContextOptions&) { }

std::shared_ptr<Bitmap> RenderingContext::createBitmap(const Image& image, const Rect& rect)
{
    // Rounding can empty a rectangle: a width of 0.4 becomes 0 and gives no bitmap.
    cv::Rect target(int(std::lround(rect.x)), int(std::lround(rect.y)), int(std::lround(rect.width)), int(std::lround(rect.height)));
    if (target.width <= 0 || target.height <= 0)
        return nullptr;
    try {
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = target.width;
        bitmap->height = target.height;
        bitmap->bytesPerRow = size_t(target.width) * 4;
        // resize zero-fills the pixels, so every pixel the image does not cover stays transparent
        // black.
        bitmap->pixels.resize(bitmap->bytesPerRow * size_t(target.height));
        cv::Mat out(target.height, target.width, CV_8UC4, bitmap->pixels.data(), bitmap->bytesPerRow);

        const Rect e = image.extent();
        cv::Rect source(int(std::lround(e.x)), int(std::lround(e.y)), int(std::lround(e.width)), int(std::lround(e.height)));
        // The extent may start away from the origin. The overlap is therefore shifted into the
        // image's own coordinates and into the bitmap's coordinates separately.
        cv::Rect overlap = source & target;
        if (overlap.empty())
            return bitmap; // all transparent
        cv::Mat from = image.pixels().mat(overlap - source.tl());
        cv::Mat into = out(overlap - target.tl());
        if (from.channels() == 1)
            cv::cvtColor(from, into, cv::COLOR_GRAY2BGRA);
        else
            unpremultiply(from, into);
        return bitmap;
    } catch (const cv::Exception&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}
