#pragma once
// The orientation that a photo's metadata stores (the EXIF orientation tag,
// 1 to 8), read from the encoded file: JPEG (APP1), PNG (eXIf), WebP (EXIF)
// and TIFF. The decoder does not apply it for us in every format, so it is
// applied in one place for all of them.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vision {

enum class ImageOrientation : int {
    Up = 1,
    UpMirrored = 2,
    Down = 3,
    DownMirrored = 4,
    LeftMirrored = 5,
    Right = 6,
    RightMirrored = 7,
    Left = 8,
};

// Any thread. Up when the file stores no orientation or a malformed one.
ImageOrientation storedOrientation(std::span<const uint8_t> encoded);

}
