#pragma once
// A 2D colour texture whose pixels live in memory shared with the shader
// helper process, so frames are drawn in place without copies.

#include "gpu/Types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gpu {

struct TextureDescriptor {
    PixelFormat pixelFormat = PixelFormat::BGRA8Unorm;
    int width = 0;
    int height = 0;
};

class Texture {
    struct CreationKey {
        explicit CreationKey() = default;
    };

public:
    // The largest width and height, in pixels.
    static constexpr int maxDimension = 16384;

    explicit Texture(CreationKey) { }
    // Any thread. Throws foundation::Error for a size of zero, a negative or
    // oversized size, or an unsupported format.
    static std::shared_ptr<Texture> create(const TextureDescriptor& descriptor);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    PixelFormat pixelFormat() const { return m_format; }
    size_t bytesPerRow() const { return static_cast<size_t>(m_width) * 4; }
    // A number unique to this texture in the process.
    uint64_t identifier() const { return m_identifier; }

    // Copies the pixels out, rows top to bottom, 4 bytes per pixel (B, G, R,
    // A). Any thread; read only when no command buffer that draws to it is in flight.
    std::vector<uint8_t> bytes() const;
    // One pixel packed as 0xAARRGGBB.
    uint32_t pixel(int x, int y) const;
    // Fills every pixel with one packed 0xAARRGGBB value.
    void fill(uint32_t argb);

    // The shared memory behind the pixels (for the command queue's executor).
    int memoryFileDescriptor() const { return m_fd; }
    size_t memorySize() const { return m_size; }
    uint32_t* pixels() const { return m_pixels; }

private:
    int m_width = 0;
    int m_height = 0;
    PixelFormat m_format = PixelFormat::Invalid;
    uint64_t m_identifier = 0;
    int m_fd = -1;
    size_t m_size = 0;
    uint32_t* m_pixels = nullptr;
};

}
