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

}
