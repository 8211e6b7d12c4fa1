/*
 * Backs each texture with an anonymous memory file, four bytes per pixel and mapped shared, so a
 * process given its descriptor sees the same pixels. create checks format and size before
 * allocating anything. If a later step fails, the destructor releases whatever was already
 * obtained. The accessors then read and write that mapping row by row.
 */
#include "gpu/Texture.h"

#include "foundation/Error.h"

#include <atomic>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace gpu {

namespace {
constexpr const char* TextureErrorDomain = "GPUTextureErrorDomain";
std::atomic<uint64_t> nextIdentifier { 1 };
}

std::shared_ptr<Texture> Texture::create(const TextureDescriptor& d)
{
    if (d.pixelFormat != PixelFormat::BGRA8Unorm)
        throw foundation::Error::make(TextureErrorDomain, 1, "Unsupported texture pixel format; only BGRA8Unorm is available.");
    if (d.width <= 0 || d.height <= 0 || d.width > Texture::maxDimension || d.height > Texture::maxDimension)
        throw foundation::Error::make(TextureErrorDomain, 2,
            "Invalid texture size " + std::to_string(d.width) + "x" + std::to_string(d.height) + "; each side must be 1 to " + std::to_string(Texture::maxDimension) + " pixels.");
    auto t = std::make_shared<Texture>(CreationKey {});
    t->m_width = d.width;
    t->m_height = d.height;
    t->m_format = d.pixelFormat;
    // fetch_add returns the value before the increment, so the first texture gets 1 and 0 stays
    // unassigned.
    t->m_identifier = nextIdentifier.fetch_add(1);
    // Four bytes per BGRA8 pixel: 640 by 480 gives 1,228,800 bytes.
    t->m_size = size_t(d.width) * size_t(d.height) * 4;
    // Shared memory, so the shader helper draws straight into it.
    t->m_fd = memfd_create("tessivane-texture", MFD_CLOEXEC);
    // Throwing here drops t, and its destructor closes an open descriptor; m_pixels is still null,
    // so nothing is unmapped.
    if (t->m_fd < 0 || ftruncate(t->m_fd, static_cast<off_t>(t->m_size)) != 0)
        throw foundation::Error::make(TextureErrorDomain, 3, std::string("Cannot allocate texture memory: ") + std::strerror(errno));
    void* p = mmap(nullptr, t->m_size, PROT_READ | PROT_WRITE, MAP_SHARED, t->m_fd, 0);
    if (p == MAP_FAILED)
        throw foundation::Error::make(TextureErrorDomain, 3, std::string("Cannot map texture memory: ") + std::strerror(errno));
    t->m_pixels = static_cast<uint32_t*>(p);
    return t;
}

Texture::~Texture()
{
    if (m_pixels)
        munmap(m_pixels, m_size);
    if (m_fd >= 0)
        close(m_fd);
}

std::vector<uint8_t> Texture::bytes() const
{
    std::vector<uint8_t> out(m_size);
    std::memcpy(out.data(), m_pixels, m_size);
    return out;
}

uint32_t Texture::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        throw foundation::Error::make(TextureErrorDomain, 4, "Pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the texture.");
    // Rows are contiguous: in a 4-wide texture, (1, 2) is element 2 * 4 + 1 = 9.
    return m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
}

void Texture::fill(uint32_t argb)
{
    std::fill(m_pixels, m_pixels + size_t(m_width) * size_t(m_height), argb);
}

}
