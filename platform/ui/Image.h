#pragma once
// A bitmap: width x height pixels of 8-bit RGBA, alpha not premultiplied,
// rows top to bottom, plus the scale (pixels per point) it was made at.
// PNG encoding and decoding. A plain value; any thread.

#include "Geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};

class Image {
public:
    Image() = default;
    // A transparent image. Throws std::invalid_argument for negative or huge sizes.
    Image(int width, int height, double scale = 1);
    // Takes width * height * 4 bytes; throws std::invalid_argument otherwise.
    Image(int width, int height, std::vector<uint8_t> rgba, double scale = 1);

    int width() const { return m_width; }
    int height() const { return m_height; }
    double scale() const { return m_scale; }
    // The size in points.
    Size size() const { return { m_width / m_scale, m_height / m_scale }; }
    bool isEmpty() const { return m_width == 0 || m_height == 0; }

    const uint8_t* data() const { return m_rgba.data(); }
    uint8_t* data() { return m_rgba.data(); }
    size_t bytesPerRow() const { return size_t(m_width) * 4; }

    // Coordinates must lie inside the image (checked: std::out_of_range).
    Pixel pixel(int x, int y) const;
    void setPixel(int x, int y, Pixel p);

    // PNG with an alpha channel. Throws foundation::Error (domain "ui.Image")
    // when the image is empty or the file cannot be written.
    std::vector<uint8_t> pngData() const;
    void writePNG(const std::string& path) const;

    // Any PNG (palette, grey, 16-bit) comes back as 8-bit RGBA. Throws
    // foundation::Error (domain "ui.Image") for data that is not a readable PNG.
    static Image fromPNGData(const uint8_t* data, size_t length, double scale = 1);
    static Image fromPNGFile(const std::string& path, double scale = 1);

    bool operator==(const Image&) const = default;

private:
    int m_width = 0;
    int m_height = 0;
    double m_scale = 1;
    std::vector<uint8_t> m_rgba;
};

}
