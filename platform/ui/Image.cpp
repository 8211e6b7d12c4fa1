/*
 * Stores bitmaps as tightly packed RGBA rows and converts them to and from PNG through libpng's
 * simplified png_image API. Constructors reject negative or oversized dimensions and, for supplied
 * data, any byte count other than width * height * 4; pixel access checks bounds. Argument errors
 * throw standard exceptions, while encoding, decoding and file failures throw foundation::Error in
 * the "ui.Image" domain with codes 1 to 5.
 */
#include "Image.h"

#include "foundation/Error.h"
#include "foundation/FileManager.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ui {

namespace {

constexpr const char* ErrorDomain = "ui.Image";
// Well beyond any screen; keeps width * height * 4 far from overflowing.
constexpr int MaxDimension = 1 << 15;

void checkSize(int width, int height)
{
    if (width < 0 || height < 0 || width > MaxDimension || height > MaxDimension)
        throw std::invalid_argument("image size out of range: " + std::to_string(width) + "x" + std::to_string(height));
}

}

Image::Image(int width, int height, double scale)
    : m_width(width)
    , m_height(height)
    , m_scale(scale)
{
    checkSize(width, height);
    // Written as !(scale > 0) so NaN is rejected along with zero and negative scales.
    if (!(scale > 0))
        throw std::invalid_argument("image scale must be positive");
    m_rgba.assign(size_t(width) * size_t(height) * 4, 0);
}

Image::Image(int width, int height, std::vector<uint8_t> rgba, double scale)
    : m_width(width)
    , m_height(height)
    , m_scale(scale)
    , m_rgba(std::move(rgba))
{
    checkSize(width, height);
    if (!(scale > 0))
        throw std::invalid_argument("image scale must be positive");
    // A 2 x 3 image, for example, needs exactly 24 bytes.
    if (m_rgba.size() != size_t(width) * size_t(height) * 4)
        throw std::invalid_argument("image data holds " + std::to_string(m_rgba.size()) + " bytes, expected "
            + std::to_string(size_t(width) * size_t(height) * 4));
}

Pixel Image::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        throw std::out_of_range("pixel outside the image");
    // Row-major offset: pixel (3, 2) in a 10-wide image starts at byte (2 * 10 + 3) * 4 = 92.
    const uint8_t* p = &m_rgba[(size_t(y) * m_width + x) * 4];
    return { p[0], p[1], p[2], p[3] };
}

void Image::setPixel(int x, int y, Pixel px)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        throw std::out_of_range("pixel outside the image");
    uint8_t* p = &m_rgba[(size_t(y) * m_width + x) * 4];
    p[0] = px.r;
    p[1] = px.g;
    p[2] = px.b;
    p[3] = px.a;
}

std::vector<uint8_t> Image::pngData() const
{
    if (isEmpty())
        throw foundation::Error::make(ErrorDomain, 1, "cannot encode an empty image as PNG");
    png_image image;
    // libpng expects a zeroed png_image with its version set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(m_width);
    image.height = png_uint_32(m_height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call, with no buffer, only measures the encoded size; the second fills a buffer of
    // that size, which is then trimmed to the bytes actually written.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, m_rgba.data(), png_int_32(bytesPerRow()), nullptr))
        throw foundation::Error::make(ErrorDomain, 2, std::string("PNG encoding failed: ") + image.message);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, m_rgba.data(), png_int_32(bytesPerRow()), nullptr))
        throw foundation::Error::make(ErrorDomain, 2, std::string("PNG encoding failed: ") + image.message);
    out.resize(size);
    return out;
}

void Image::writePNG(const std::string& path) const
{
    auto data = pngData();
    try {
        foundation::writeData(data, path);
    } catch (const foundation::Error& e) {
        // Rethrows write failures under this domain with code 3, keeping the original description.
        throw foundation::Error::make(ErrorDomain, 3, "cannot write PNG to " + path + ": " + e.localizedDescription());
    }
}

Image Image::fromPNGData(const uint8_t* data, size_t length, double scale)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // The short-circuit keeps missing or empty input away from libpng, and "no data" stands in for
    // its message.
    if (!data || length == 0 || !png_image_begin_read_from_memory(&image, data, length))
        throw foundation::Error::make(ErrorDomain, 4, std::string("not a readable PNG: ") + (data && length ? image.message : "no data"));
    // Requesting RGBA makes libpng convert any colour type and bit depth to 8-bit RGBA in the
    // finish read.
    image.format = PNG_FORMAT_RGBA;
    // Checked before the buffer is allocated; the state set up by the begin read is freed before
    // throwing.
    if (image.width > MaxDimension || image.height > MaxDimension) {
        png_image_free(&image);
        throw foundation::Error::make(ErrorDomain, 4, "PNG too large: " + std::to_string(image.width) + "x" + std::to_string(image.height));
    }
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        // The message is copied before png_image_free so it survives the cleanup.
        std::string message = image.message;
        png_image_free(&image);
        throw foundation::Error::make(ErrorDomain, 4, "not a readable PNG: " + message);
    }
    return Image(int(image.width), int(image.height), std::move(rgba), scale);
}

Image Image::fromPNGFile(const std::string& path, double scale)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw foundation::Error::make(ErrorDomain, 5, "cannot open " + path);
    // Reads the whole file into memory; an empty file fails in fromPNGData as "no data".
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fromPNGData(bytes.data(), bytes.size(), scale);
}

}
