/*
 * Loads photos from local files into premultiplied 8-bit BGRA pixels, copies pixel buffers,
 * resamples images under affine transforms and blends an image with a mask. fromURL reads the
 * bytes, checks the format by its leading bytes, reads the stored orientation, decodes, converts
 * to premultiplied BGRA and turns the pixels upright, in that order. Each result wraps a new
 * matrix in shared, const pixels, paired with an extent whose rounded origin and size give the
 * pixel grid. fromURL turns OpenCV and allocation failures into nothing, and applyingFilter does
 * so for OpenCV failures.
 */
#include "Image.h"

#include "ImageOrientation.h"
#include "ImagePixels.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <fstream>
#include <vector>

namespace vision {

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer cannot see the thread pool's own synchronisation (a
// library not built for it): under it, OpenCV's loops run on the calling
// thread, so that the reports left are about our threads.
__attribute__((constructor)) static void runOpenCVLoopsOnTheCallingThread()
{
    cv::setNumThreads(0);
}
#endif

namespace {

// Every image built in this file gets its pixels through here: the matrix is moved into new shared
// Pixels, const so that copies of an image never see them change.
std::shared_ptr<const Image::Pixels> wrap(cv::Mat mat)
{
    return std::make_shared<const Image::Pixels>(Image::Pixels { std::move(mat) });
}

std::optional<std::vector<uint8_t>> readLocalFile(const foundation::URL& url)
{
    // Only files of this machine: no network, whatever the scheme names.
    if (!url.isFileURL() || !(url.host().empty() || url.host() == "localhost"))
        return std::nullopt;
    std::error_code ec;
    const std::string path = url.path();
    // Directories, missing paths and other non-regular files give nothing; passing the error code
    // keeps the filesystem calls from throwing.
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    auto size = std::filesystem::file_size(path, ec);
    // Empty files and files over INT_MAX bytes are refused, because the size later becomes the int
    // column count of the matrix handed to the decoder.
    if (ec || size == 0 || size > uintmax_t(std::numeric_limits<int>::max()))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(size);
    // A read that stops before size bytes fails the stream and gives nothing.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
        return std::nullopt;
    return bytes;
}

// Photo formats only: the codec library would also hand anything else to
// GDAL's many format drivers, which have no business reading a user's file.
bool isPhotoFormat(const std::vector<uint8_t>& b)
{
    // True when the n bytes at offset at equal magic; the length is checked first so short input
    // is never read past its end, and embedded zero bytes count because n is passed rather than
    // found from the string.
    auto starts = [&](const char* magic, size_t n, size_t at = 0) { return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0; };
    return starts("\xFF\xD8\xFF", 3)                                // JPEG
        || starts("\x89PNG\r\n\x1A\n", 8)                           // PNG
        || (starts("RIFF", 4) && starts("WEBP", 4, 8))                 // WebP
        || starts("II*\0", 4) || starts("MM\0*", 4)                    // TIFF
        || starts("BM", 2);                                           // BMP
}

// Decoded pixels to 8-bit BGRA premultiplied.
cv::Mat toPremultipliedBGRA(cv::Mat decoded)
{
    // Depth first: 16-bit is divided by 257 so 65535 becomes 255, floating point is multiplied by
    // 255 so 1.0 becomes 255, and other depths are converted with saturation.
    if (decoded.depth() == CV_16U)
        decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
    else if (decoded.depth() == CV_32F || decoded.depth() == CV_64F)
        decoded.convertTo(decoded, CV_8U, 255.0);
    else if (decoded.depth() != CV_8U)
        decoded.convertTo(decoded, CV_8U);
    cv::Mat bgra;
    // The channel count picks the conversion: gray and BGR gain a full alpha, so they are already
    // premultiplied, and four channels are multiplied by their alpha; any other count gives an
    // empty matrix, which fromURL treats as failure.
    switch (decoded.channels()) {
    case 1:
        cv::cvtColor(decoded, bgra, cv::COLOR_GRAY2BGRA);
        break;
    case 3:
        cv::cvtColor(decoded, bgra, cv::COLOR_BGR2BGRA);
        break;
    case 4:
        cv::cvtColor(decoded, bgra, cv::COLOR_RGBA2mRGBA); // alpha is the fourth channel either way
        break;
    default:
        return {};
    }
    return bgra;
}

// Turns the pixels upright for an EXIF orientation; orientations 5 to 8 swap the axes, so the
// result's width is the source's height. Up returns at once, leaving m as it is without a copy.
void applyOrientation(cv::Mat& m, ImageOrientation orientation)
{
    cv::Mat out;
    switch (orientation) {
    case ImageOrientation::Up:
        return;
    case ImageOrientation::UpMirrored:
        cv::flip(m, out, 1);
        break;
    case ImageOrientation::Down:
        cv::rotate(m, out, cv::ROTATE_180);
        break;
    case ImageOrientation::DownMirrored:
        cv::flip(m, out, 0);
        break;
    // Transposing mirrors across the main diagonal.
    case ImageOrientation::LeftMirrored:
        cv::transpose(m, out);
        break;
    case ImageOrientation::Right:
        cv::rotate(m, out, cv::ROTATE_90_CLOCKWISE);
        break;
    case ImageOrientation::RightMirrored:
        // Transpose, then flip on both axes: together a mirror across the other diagonal.
        cv::transpose(m, out);
        cv::flip(out, out, -1);
        break;
    case ImageOrientation::Left:
        cv::rotate(m, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    }
    m = std::move(out);
}

// Integer pixel grid of an extent.
cv::Rect gridOf(const Rect& r)
{
    // Each value is rounded on its own, so x 0.5 with width 10.4 gives column 1 and 10 columns.
    return { int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)), int(std::lround(r.height)) };
}

// Multiplies every channel of premultiplied BGRA by coverage / 255.
cv::Mat scaledByCoverage(const cv::Mat& bgra, const cv::Mat& coverage)
{
    cv::Mat out(bgra.size(), CV_8UC4);
    // Rows are split across OpenCV's threads and each piece writes only its own rows of out. Both
    // inputs are read as 8-bit, coverage as one channel of bgra's size.
    cv::parallel_for_(cv::Range(0, bgra.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uint8_t* s = bgra.ptr<uint8_t>(y);
            const uint8_t* m = coverage.ptr<uint8_t>(y);
            uint8_t* d = out.ptr<uint8_t>(y);
            for (int x = 0; x < bgra.cols; ++x) {
                unsigned k = m[x];
                if (k == 255) { // most of a photo is fully in or fully out
                    std::memcpy(d + 4 * x, s + 4 * x, 4);
                } else if (k == 0) {
                    std::memset(d + 4 * x, 0, 4);
                } else {
                    for (int c = 0; c < 4; ++c) {
                        // Adding 128 and then v >> 8 before the final shift divides by 255 with
                        // rounding: s 200 and k 128 give v 25728, and (25728 + 100) >> 8 = 100,
                        // against 200 × 128 / 255 ≈ 100.4.
                        unsigned v = s[4 * x + c] * k + 128;
                        d[4 * x + c] = uint8_t((v + (v >> 8)) >> 8); // v / 255, rounded
                    }
                }
            }
        }
    });
    return out;
}

// The pixels of a mask as one channel of coverage (gray, or the green of a
// colour mask), on the grid of `target`'s extent; zero outside the mask.
cv::Mat coverageOn(const Image& mask, const Rect& target)
{
    cv::Rect grid = gridOf(target);
    const cv::Mat& src = mask.pixels().mat;
    cv::Mat single;
    if (src.channels() == 1) {
        single = src;
    } else {
        cv::extractChannel(src, single, 1);
    }
    cv::Rect maskGrid = gridOf(mask.extent());
    // When the mask's grid is exactly the target's, its channel is returned without copying.
    if (maskGrid == grid)
        return single;
    cv::Mat out = cv::Mat::zeros(grid.size(), CV_8UC1);
    // Only the overlap is copied, shifted into each matrix's own indices: mask grid (0, 0, 100,
    // 100) and target (50, 50, 100, 100) overlap at (50, 50, 50, 50), copied from mask pixel (50,
    // 50) to out pixel (0, 0); the rest stays zero.
    cv::Rect overlap = maskGrid & grid;
    if (!overlap.empty())
        single(overlap - maskGrid.tl()).copyTo(out(overlap - grid.tl()));
    return out;
}

}

Image::Image(std::shared_ptr<const Pixels> pixels, Rect extent)
    : m_pixels(std::move(pixels))
    , m_extent(extent)
{
}

std::optional<Image> Image::fromURL(const foundation::URL& url, const ImageLoadOptions& options)
{
    try {
        auto bytes = readLocalFile(url);
        if (!bytes || !isPhotoFormat(*bytes))
            return std::nullopt;
        // The orientation is read from the encoded bytes while they still exist; without the
        // option the pixels stay as stored.
        ImageOrientation orientation = options.applyOrientation ? storedOrientation(*bytes) : ImageOrientation::Up;
        // Unchanged: keeps alpha, and leaves the orientation to us for every format.
        cv::Mat decoded = cv::imdecode(cv::Mat(1, int(bytes->size()), CV_8UC1, bytes->data()), cv::IMREAD_UNCHANGED);
        // The matrix handed to the decoder only borrowed these bytes, so they can be freed only
        // now, before the conversions allocate more.
        bytes.reset();
        if (decoded.empty())
            return std::nullopt;
        cv::Mat bgra = toPremultipliedBGRA(std::move(decoded));
        if (bgra.empty())
            return std::nullopt;
        // Orientation comes after the conversion, so only 8-bit BGRA is rotated, and the extent is
        // taken afterwards so it has the upright width and height.
        applyOrientation(bgra, orientation);
        Rect extent { 0, 0, double(bgra.cols), double(bgra.rows) };
        return Image(wrap(std::move(bgra)), extent);
    } catch (const cv::Exception&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

Image Image::fromPixelBuffer(const PixelBuffer& buffer)
{
    // The view borrows the buffer's memory with its row stride, reading one 8-bit channel per
    // pixel, and clone copies it into owned pixels, so the image no longer depends on the buffer.
    cv::Mat view(buffer.height(), buffer.width(), CV_8UC1, const_cast<uint8_t*>(buffer.baseAddress()), buffer.bytesPerRow());
    return Image(wrap(view.clone()), Rect { 0, 0, double(buffer.width()), double(buffer.height()) });
}

Image Image::applyingTransform(const AffineTransform& t) const
{
    // The new extent bounds the transformed corners; its rounded grid sets the output's origin and
    // size.
    Rect extent = applyTransform(m_extent, t);
    cv::Rect grid = gridOf(extent);
    const cv::Mat& src = m_pixels->mat;
    // A grid with no area gives an empty matrix of the source's type, with the unrounded extent,
    // without calling OpenCV.
    if (grid.empty())
        return Image(wrap(cv::Mat(0, 0, src.type())), extent);
    cv::Mat out;
    // Positive axis-aligned scales stretch the whole source onto the grid; flips, rotations and
    // shears go through warpAffine.
    if (t.isAxisAligned() && t.a > 0 && t.d > 0) {
        cv::resize(src, out, grid.size(), 0, 0, cv::INTER_LINEAR);
    } else {
        // Destination pixel centre -> source pixel centre, through the inverse.
        cv::Matx23d forward(t.a, t.c, t.tx, t.b, t.d, t.ty);
        cv::Matx23d inverse;
        cv::invertAffineTransform(forward, inverse);
        cv::Rect srcGrid = gridOf(m_extent);
        cv::Matx23d map = inverse;
        // The map keeps the inverse's linear part; its offset takes the centre of output pixel (0,
        // 0), at (grid.x + 0.5, grid.y + 0.5), back to image space, then to a source pixel index
        // by removing the source grid's origin and the half pixel.
        map(0, 2) = inverse(0, 0) * (grid.x + 0.5) + inverse(0, 1) * (grid.y + 0.5) + inverse(0, 2) - srcGrid.x - 0.5;
        map(1, 2) = inverse(1, 0) * (grid.x + 0.5) + inverse(1, 1) * (grid.y + 0.5) + inverse(1, 2) - srcGrid.y - 0.5;
        // WARP_INVERSE_MAP says the map goes from output to source; samples outside the source are
        // zero in every channel.
        cv::warpAffine(src, out, map, grid.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    }
    // The extent is the integer grid, so it matches the output pixels exactly.
    return Image(wrap(std::move(out)), Rect { double(grid.x), double(grid.y), double(grid.width), double(grid.height) });
}

std::optional<Image> Image::applyingFilter(const std::string& name, const FilterParameters& parameters) const
{
    // Only the blend is known; any other name gives nothing before any work is done.
    if (name != "CIBlendWithMask")
        return std::nullopt;
    auto mask = parameters.find(InputMaskImageKey);
    if (mask == parameters.end())
        return std::nullopt;
    try {
        // Coverage is laid on this image's own grid, so mask pixels outside it are dropped and
        // image pixels the mask misses become fully transparent.
        cv::Mat coverage = coverageOn(mask->second, m_extent);
        cv::Mat input = m_pixels->mat;
        // Gray input becomes BGRA because scaledByCoverage reads four bytes per pixel.
        if (input.channels() == 1)
            cv::cvtColor(input, input, cv::COLOR_GRAY2BGRA);
        cv::Mat out = scaledByCoverage(input, coverage);
        // The blend keeps this image's size and place.
        return Image(wrap(std::move(out)), m_extent);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

}
