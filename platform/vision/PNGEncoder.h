#pragma once
// PNG encoding of bitmaps with alpha (8-bit RGBA). The image is deflated in
// strips of rows on all cores and the strips are joined into one zlib stream,
// so a 12-megapixel photo encodes in a fraction of a second.

#include "Bitmap.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vision {

struct PNGEncoderOptions {
    int compressionLevel { 1 }; // zlib's 1 (fastest) to 9
};

// Any thread. Nothing when the bitmap is empty or deflating fails.
std::optional<std::vector<uint8_t>> encodePNG(const Bitmap& bitmap, const PNGEncoderOptions& options = {});

}
