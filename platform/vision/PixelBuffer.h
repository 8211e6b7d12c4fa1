#pragma once
// A Core Video pixel buffer: one plane of pixels in a named format. Only the
// format the segmentation writes exists here: one component of 8 bits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vision {

constexpr uint32_t fourCharCode(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

enum class PixelFormat : uint32_t {
    OneComponent8 = fourCharCode("L008"),
};

class PixelBuffer {
public:
    // Any thread. Pixels start at zero.
    PixelBuffer(PixelFormat format, int width, int height);

    PixelFormat format() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    size_t bytesPerRow() const { return m_bytesPerRow; }
    uint8_t* baseAddress() { return m_data.data(); }
    const uint8_t* baseAddress() const { return m_data.data(); }

private:
    PixelFormat m_format;
    int m_width;
    int m_height;
    size_t m_bytesPerRow;
    std::vector<uint8_t> m_data;
};

}
