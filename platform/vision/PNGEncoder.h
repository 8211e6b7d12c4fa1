#pragma once
// PNG encoding of bitmaps with alpha (8-bit RGBA). The rows are filtered and
// deflated in strips on all cores (RunLengthDeflate.h) and the strips joined
// into one zlib stream, so a 12-megapixel photo encodes in a fraction of a
// second.

#include "Bitmap.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vision {

// Any thread. Nothing when the bitmap is empty or memory runs out.
std::optional<std::vector<uint8_t>> encodePNG(const Bitmap& bitmap);

}
