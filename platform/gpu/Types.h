#pragma once
// Small value types shared by the GPU stand-in: pixel formats, primitive
// types, sizes and clear colours. Plain values; any thread.

namespace gpu {

// Only what the app draws with: 8-bit BGRA, normalized. The numeric value
// matches the platform's enumeration.
enum class PixelFormat : unsigned {
    Invalid = 0,
    BGRA8Unorm = 80,
};

// The one primitive type the stand-in rasterizes (numeric value as on the platform).
enum class PrimitiveType : unsigned {
    TriangleStrip = 4,
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct ClearColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const ClearColor&) const = default;
};

enum class LoadAction {
    DontCare,
    Load,
    Clear,
};

}
