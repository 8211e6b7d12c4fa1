#pragma once
// Inside the platform only: what an image's pixels are.

#include "Image.h"

#include <opencv2/core.hpp>

namespace vision {

// Either 8-bit BGRA premultiplied by alpha, or 8-bit gray (opaque), which is
// how masks come. Pixel (0, 0) sits at the extent's origin.
struct Image::Pixels {
    cv::Mat mat;
};

// The pixels of an image as one channel of coverage (gray, or alpha weighted
// green for colour), on the grid of `target`'s extent; zero outside the image.
cv::Mat coverageOn(const Image& mask, const Rect& target);

}
