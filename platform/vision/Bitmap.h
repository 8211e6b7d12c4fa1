#pragma once
// A bitmap image (Core Graphics' image): rows of 8-bit BGRA pixels, alpha
// not premultiplied, as a PNG stores them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vision {

struct Bitmap {
    int width { 0 };
    int height { 0 };
    size_t bytesPerRow { 0 };
    std::vector<uint8_t> pixels; // B, G, R, A per pixel

    const uint8_t* pixel(int x, int y) const { return &pixels[size_t(y) * bytesPerRow + size_t(x) * 4]; }
};

}
