#pragma once
// The user-interface image (UIKit's image) made from a bitmap, and its PNG
// representation.

#include "Bitmap.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vision {

class DisplayImage {
public:
    // Any thread.
    static std::shared_ptr<DisplayImage> withBitmap(std::shared_ptr<const Bitmap> bitmap);
    const std::shared_ptr<const Bitmap>& bitmap() const { return m_bitmap; }

    explicit DisplayImage(std::shared_ptr<const Bitmap> bitmap) : m_bitmap(std::move(bitmap)) { }

private:
    std::shared_ptr<const Bitmap> m_bitmap;
};

// Any thread. PNG data with alpha; nothing when encoding fails.
std::optional<std::vector<uint8_t>> pngRepresentation(const DisplayImage& image);

}
