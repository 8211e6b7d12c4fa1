// Images from URLs with their orientation, the person segmentation on real
// photos, blending, rendering and PNG encoding.
//
// Photos: scikit-image's sample data as Debian's python3-skimage ships it:
// astronaut.png (Eileen Collins, NASA, public domain) and rocket.jpg (a
// Falcon 9 launch pad at dusk, SpaceX, public domain).

#include "vision/DisplayImage.h"
#include "vision/Image.h"
#include "vision/ImageRequestHandler.h"
#include "vision/PNGEncoder.h"
#include "vision/PersonSegmentationRequest.h"
#include "vision/RenderingContext.h"
#include "vision/RunLengthDeflate.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vision;
namespace fs = std::filesystem;

namespace {

// Photos are read from TESSIVANE_PHOTOS when that variable is set, otherwise from the system
// directory of the sample data.
std::string photo(const char* name)
{
    const char* dir = std::getenv("TESSIVANE_PHOTOS");
    return std::string(dir ? dir : "/usr/lib/python3/dist-packages/skimage/data") + "/" + name;
}

fs::path scratch()
{
    // There is one scratch directory per process, named by its pid so that parallel test runs do
    // not collide. It is made on the first call and kept for the rest of the run.
    static fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("vision-tests-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement, before any test
    // reads the file back.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An EXIF block holding only the orientation tag (big-endian TIFF).
std::vector<uint8_t> exifWithOrientation(int orientation)
{
    // Only the orientation value varies between calls; every other byte of the block is fixed.
    return { 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
        0, uint8_t(orientation), 0, 0, 0, 0, 0, 0 };
}

// A JPEG whose APP1 says how to turn it upright.
std::vector<uint8_t> jpegWithOrientation(const cv::Mat& stored, int orientation)
{
    std::vector<uint8_t> jpeg;
    // Quality 95 keeps the JPEG loss small enough for the mean-error bound in
    // ReadsTheOrientationOfAJPEG.
    cv::imencode(".jpg", stored, jpeg, { cv::IMWRITE_JPEG_QUALITY, 95 });
    auto exif = exifWithOrientation(orientation);
    // The segment length is big-endian and counts its own two length bytes but not the marker,
    // hence exif.size() + 2.
    std::vector<uint8_t> app1 = { 0xFF, 0xE1, uint8_t((exif.size() + 2) >> 8), uint8_t(exif.size() + 2) };
    app1.insert(app1.end(), exif.begin(), exif.end());
    // The segment goes right after the two-byte start-of-image marker, ahead of the encoder's own
    // segments.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// A PNG with an eXIf chunk (without the "Exif" prefix, as PNG stores it).
std::vector<uint8_t> pngWithOrientation(const cv::Mat& stored, int orientation)
{
    std::vector<uint8_t> png;
    cv::imencode(".png", stored, png);
    auto exif = exifWithOrientation(orientation);
    // The six-byte prefix that the JPEG segment carries is dropped, so PNG's chunk begins directly
    // with the TIFF data.
    exif.erase(exif.begin(), exif.begin() + 6);
    // Only the low byte of the big-endian length is set. This holds while the block stays under
    // 256 bytes.
    std::vector<uint8_t> chunk = { 0, 0, 0, uint8_t(exif.size()), 'e', 'X', 'I', 'f' };
    chunk.insert(chunk.end(), exif.begin(), exif.end());
    // The CRC covers the chunk type and data but not the four length bytes, hence the offset of 4.
    uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
    chunk.insert(chunk.end(), { uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc) });
    // 8 is the PNG signature; 25 is the IHDR chunk (4 length bytes, 4 type bytes, 13 data bytes, 4
    // CRC bytes).
    png.insert(png.begin() + 8 + 25, chunk.begin(), chunk.end()); // after IHDR
    return png;
}

foundation::URL fileURL(const fs::path& path) { return foundation::URL::fileURL(path.string()); }

// The whole extent is rendered, so the bitmap's size equals the image's.
std::shared_ptr<Bitmap> render(const Image& image)
{
    RenderingContext context;
    return context.createBitmap(image, image.extent());
}

cv::Mat bgraOf(const Bitmap& bitmap)
{
    // The Mat only wraps the bitmap's storage, and clone() copies the pixels out. The const_cast
    // merely satisfies the constructor; nothing is written through it.
    return cv::Mat(bitmap.height, bitmap.width, CV_8UC4, const_cast<uint8_t*>(bitmap.pixels.data()), bitmap.bytesPerRow).clone();
}

cv::Mat maskOf(const PersonSegmentationRequest& request)
{
    // This expects a performed request with at least one observation. The clone detaches the mask
    // from the request's buffer.
    const auto& buffer = request.results()->at(0).pixelBuffer;
    return cv::Mat(buffer->height(), buffer->width(), CV_8UC1, buffer->baseAddress(), buffer->bytesPerRow()).clone();
}

}

// Only local files that exist and decode load. Missing files, non-images, directories, remote URLs
// and file URLs naming another host all give nothing.
TEST(VisionImage, LoadsOnlyLocalFilesThatDecode)
{
    auto notImage = scratch() / "not-an-image.jpg";
    writeFile(notImage, { 'h', 'e', 'l', 'l', 'o' });
    EXPECT_TRUE(Image::fromURL(fileURL(photo("astronaut.png"))));
    EXPECT_FALSE(Image::fromURL(fileURL(scratch() / "missing.png")));
    EXPECT_FALSE(Image::fromURL(fileURL(notImage)));
    EXPECT_FALSE(Image::fromURL(fileURL(scratch())));
    EXPECT_FALSE(Image::fromURL(*foundation::URL::parse("https://127.0.0.1/astronaut.png")));
    EXPECT_FALSE(Image::fromURL(*foundation::URL::parse("file://elsewhere" + photo("astronaut.png"))));
}

TEST(VisionImage, AppliesEveryStoredOrientationOnlyWhenAsked)
{
    // An asymmetric upright picture: 6 wide, 4 high, every pixel different.
    cv::Mat upright(4, 6, CV_8UC3);
    // Channel 0 (10x) identifies the column and channel 1 (40y) the row, so any misplaced pixel
    // makes the norm nonzero.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            upright.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(10 * x), uint8_t(40 * y), uint8_t(7 * x + 3 * y));
    // How each orientation's file stores it: the inverse of turning it upright.
    auto storedFor = [&](int orientation) {
        cv::Mat s;
        // Orientations 5 to 8 swap the sides, so their stored pictures are 4 wide and 6 high.
        switch (orientation) {
        case 1: s = upright.clone(); break;
        case 2: cv::flip(upright, s, 1); break;
        case 3: cv::rotate(upright, s, cv::ROTATE_180); break;
        case 4: cv::flip(upright, s, 0); break;
        case 5: cv::transpose(upright, s); break;
        case 6: cv::rotate(upright, s, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        // Orientation 7 is stored as the upright picture turned 180 degrees, then transposed.
        case 7: { cv::Mat t; cv::flip(upright, t, -1); cv::transpose(t, s); break; }
        case 8: cv::rotate(upright, s, cv::ROTATE_90_CLOCKWISE); break;
        }
        return s;
    };
    // PNG is lossless, so every orientation, once applied, must reproduce the 6 x 4 upright
    // picture exactly.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        cv::Mat stored = storedFor(orientation);
        auto path = scratch() / ("oriented-" + std::to_string(orientation) + ".png");
        writeFile(path, pngWithOrientation(stored, orientation));

        auto image = Image::fromURL(fileURL(path), { .applyOrientation = true });
        ASSERT_TRUE(image);
        EXPECT_EQ(image->extent(), (Rect { 0, 0, 6, 4 }));
        cv::Mat bgr;
        cv::cvtColor(bgraOf(*render(*image)), bgr, cv::COLOR_BGRA2BGR);
        EXPECT_EQ(cv::norm(bgr, upright, cv::NORM_INF), 0);

        // Without applyOrientation the stored extent comes back, for example 4 x 6 for
        // orientations 5 to 8.
        auto asStored = Image::fromURL(fileURL(path));
        EXPECT_EQ(asStored->extent(), (Rect { 0, 0, double(stored.cols), double(stored.rows) }));
    }
}

TEST(VisionImage, ReadsTheOrientationOfAJPEG)
{
    cv::Mat upright = cv::imread(photo("rocket.jpg")); // 640 x 427
    cv::Mat stored;
    // Turning the 640 x 427 photo counterclockwise stores it as 427 x 640. Orientation 6 must turn
    // it back.
    cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    auto path = scratch() / "rotated.jpg";
    writeFile(path, jpegWithOrientation(stored, 6));
    auto image = Image::fromURL(fileURL(path), { .applyOrientation = true });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), (Rect { 0, 0, 640, 427 }));
    cv::Mat bgr;
    cv::cvtColor(bgraOf(*render(*image)), bgr, cv::COLOR_BGRA2BGR);
    // The bound is on the mean absolute difference per channel sample. It allows re-encoding noise
    // and needs the pixels in their upright places.
    EXPECT_LT(cv::norm(bgr, upright, cv::NORM_L1) / double(upright.total() * 3), 4.0); // JPEG loss only
}

TEST(VisionSegmentation, KeepsThePersonAndDropsALandscape)
{
    // Accurate is requested here, but the header states the mask is the network's 256 x 256 output
    // at every quality level.
    auto segment = [](const char* name) {
        auto image = Image::fromURL(fileURL(photo(name)), { .applyOrientation = true });
        EXPECT_TRUE(image) << name;
        auto request = std::make_shared<PersonSegmentationRequest>();
        request->qualityLevel = QualityLevel::Accurate;
        request->outputPixelFormat = PixelFormat::OneComponent8;
        ImageRequestHandler handler(*image, {});
        handler.performRequests({ request });
        EXPECT_TRUE(request->results() && request->results()->size() == 1 && request->results()->at(0).pixelBuffer);
        return maskOf(*request);
    };
    cv::Mat person = segment("astronaut.png");
    ASSERT_EQ(person.size(), cv::Size(256, 256));
    // Her face and suit (upper middle to lower left) are kept, the corner of the wall behind her is not.
    EXPECT_GT(cv::mean(person(cv::Rect(90, 30, 40, 40)))[0], 230) << "face";
    // These rectangles are in the 256 x 256 mask's coordinates, not the photo's. The thresholds
    // leave room for soft mask edges.
    EXPECT_GT(cv::mean(person(cv::Rect(40, 150, 60, 60)))[0], 230) << "suit";
    EXPECT_LT(cv::mean(person(cv::Rect(200, 0, 56, 30)))[0], 25) << "wall";
    // More than a third of the mask must be above half strength: over 21845 of 65536 pixels.
    EXPECT_GT(cv::countNonZero(person > 127), 256 * 256 / 3);

    cv::Mat landscape = segment("rocket.jpg");
    // The landscape has no person, so under 1% (655 pixels) may be above half and the mean must
    // stay below 5.
    EXPECT_LT(cv::countNonZero(landscape > 127), 256 * 256 / 100);
    EXPECT_LT(cv::mean(landscape)[0], 5);
}

TEST(VisionSegmentation, RequestsRunSideBySide)
{
    // One image is shared by four threads, each with its own request and handler. The masks must
    // agree exactly, so concurrent runs must not disturb one another.
    auto image = *Image::fromURL(fileURL(photo("astronaut.png")));
    std::vector<cv::Mat> masks(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < masks.size(); ++i) {
        threads.emplace_back([&, i] {
            auto request = std::make_shared<PersonSegmentationRequest>();
            ImageRequestHandler(image).performRequests({ request });
            // Each thread writes only its own slot, so no lock is needed. The joins below order
            // these writes before the comparison.
            masks[i] = maskOf(*request);
        });
    }
    for (auto& t : threads)
        t.join();
    for (auto& m : masks)
        EXPECT_EQ(cv::norm(m, masks[0], cv::NORM_INF), 0);
}

TEST(VisionCompositing, ScaledMaskBlendsToTransparency)
{
    // A 300 x 200 orange image; a 3 x 2 mask: full, half, zero in each row.
    cv::Mat orange(200, 300, CV_8UC3, cv::Scalar(0, 128, 255));
    // The colour is BGR (0, 128, 255). After scaling, mask column 0 covers image x 0 to 99, column
    // 1 covers 100 to 199 and column 2 covers 200 to 299.
    auto path = scratch() / "orange.png";
    cv::imwrite(path.string(), orange);
    auto image = *Image::fromURL(fileURL(path));
    PixelBuffer buffer(PixelFormat::OneComponent8, 3, 2);
    for (int y = 0; y < 2; ++y) {
        buffer.baseAddress()[y * buffer.bytesPerRow() + 0] = 255;
        buffer.baseAddress()[y * buffer.bytesPerRow() + 1] = 128;
        buffer.baseAddress()[y * buffer.bytesPerRow() + 2] = 0;
    }
    Image mask = Image::fromPixelBuffer(buffer);
    // The scale factors are 300/3 = 100 and 200/2 = 100, so the 3 x 2 mask stretches to exactly
    // the image's 300 x 200 extent.
    Image scaled = mask.applyingTransform(AffineTransform::makeScale(image.extent().width / mask.extent().width,
        image.extent().height / mask.extent().height));
    EXPECT_EQ(scaled.extent(), image.extent());

    auto blended = image.applyingFilter("CIBlendWithMask", { { InputMaskImageKey, scaled } });
    ASSERT_TRUE(blended);
    EXPECT_EQ(blended->extent(), image.extent());
    // An unknown filter name, or a blend with no mask under InputMaskImageKey, gives nothing.
    EXPECT_FALSE(image.applyingFilter("CINoSuchFilter", { { InputMaskImageKey, scaled } }));
    EXPECT_FALSE(image.applyingFilter("CIBlendWithMask", {}));

    auto bitmap = render(*blended);
    ASSERT_TRUE(bitmap);
    auto at = [&](int x, int y) { return cv::Vec4b(bitmap->pixel(x, y)[0], bitmap->pixel(x, y)[1], bitmap->pixel(x, y)[2], bitmap->pixel(x, y)[3]); };
    // (20, 50) lies in the full column, (150, 150) in the half column and (290, 10) in the zero
    // column. The output has straight alpha, so red stays near 255 even at alpha 128.
    EXPECT_EQ(at(20, 50), cv::Vec4b(0, 128, 255, 255)); // full: the photo's colour
    EXPECT_NEAR(at(150, 150)[3], 128, 2);                 // half: partly transparent ...
    EXPECT_NEAR(at(150, 150)[2], 255, 2);                 // ... of the same colour
    EXPECT_EQ(at(290, 10)[3], 0);                         // zero: transparent

    // Rendering a rectangle outside the image gives transparency; an empty one nothing.
    RenderingContext context;
    // A rectangle far outside the 300 x 200 extent still gives a 4 x 4 bitmap, all transparent. A
    // zero-width rectangle gives none.
    auto outside = context.createBitmap(*blended, Rect { 1000, 1000, 4, 4 });
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->pixel(0, 0)[3], 0);
    EXPECT_FALSE(context.createBitmap(*blended, Rect { 0, 0, 0, 10 }));
}

TEST(VisionPNG, EncodesLosslesslyWithAlpha)
{
    // Big enough for many strips; random colours and alpha, odd width.
    for (cv::Size size : { cv::Size(1, 1), cv::Size(7, 3), cv::Size(1001, 733) }) {
        Bitmap bitmap;
        bitmap.width = size.width;
        bitmap.height = size.height;
        // Rows are tightly packed at width * 4 bytes, matching the Mat built over the same storage
        // with no explicit step.
        bitmap.bytesPerRow = size_t(size.width) * 4;
        bitmap.pixels.resize(bitmap.bytesPerRow * size_t(size.height));
        cv::Mat pixels(size, CV_8UC4, bitmap.pixels.data());
        // randu's upper bound is exclusive, so the bytes span 0 to 255.
        cv::randu(pixels, 0, 256);
        pixels(cv::Rect(0, 0, size.width, size.height / 2)).setTo(cv::Scalar(0, 0, 0, 0)); // runs of transparency

        auto png = pngRepresentation(*DisplayImage::withBitmap(std::make_shared<Bitmap>(bitmap)));
        ASSERT_TRUE(png);
        cv::Mat decoded = cv::imdecode(*png, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.type(), CV_8UC4);
        // IMREAD_UNCHANGED keeps the alpha channel, so the decoded BGRA must equal the source
        // exactly, transparency included.
        EXPECT_EQ(cv::norm(decoded, pixels, cv::NORM_INF), 0) << size;
    }
    // A default Bitmap has no pixels, and encoding it gives nothing.
    EXPECT_FALSE(encodePNG(Bitmap {}));
}

TEST(VisionPNG, RunLengthDeflatePiecesJoinIntoOneStream)
{
    // Pieces of every kind: empty, one byte, random, long runs of one value,
    // short runs mixed with literals, and enough of them to span several blocks.
    std::vector<std::vector<uint8_t>> pieces;
    pieces.push_back({});
    pieces.push_back({ 7 });
    std::vector<uint8_t> random(300000);
    // forEach passes (row, column), so p[1] is the byte's index. Multiplying and shifting it
    // spreads values across the byte range.
    cv::Mat(1, int(random.size()), CV_8U, random.data()).forEach<uint8_t>([](uint8_t& v, const int* p) { v = uint8_t((p[1] * 2654435761u) >> 13); });
    pieces.push_back(random);
    // A megabyte of zeros is longer than BlockInput (131072 bytes), so it spans several blocks of
    // 258-byte runs.
    pieces.push_back(std::vector<uint8_t>(1000000, 0));
    std::vector<uint8_t> mixed;
    for (int i = 0; i < 200000; ++i)
        mixed.push_back(uint8_t(i % 7 < 3 ? 255 : (i / 7) % 5));
    pieces.push_back(mixed);
    // 1, 1, 1, 1, 2 encodes as a literal 1, a run of 3 and a literal 2, ending the stream on a
    // literal.
    pieces.push_back({ 1, 1, 1, 1, 2 });

    std::vector<uint8_t> stream, expected;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Only the last piece ends the stream. Each earlier piece ends on a byte boundary after an
        // empty stored block, so the pieces simply concatenate.
        deflateRunLength(pieces[i], i + 1 == pieces.size(), stream);
        expected.insert(expected.end(), pieces[i].begin(), pieces[i].end());
    }
    // The 16 spare bytes let any surplus output show up in the final comparison instead of as a
    // full buffer.
    std::vector<uint8_t> inflated(expected.size() + 16);
    z_stream z {};
    // Negative window bits select raw DEFLATE with no zlib header or checksum, which is what
    // deflateRunLength writes.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    z.next_out = inflated.data();
    z.avail_out = uInt(inflated.size());
    // Z_STREAM_END shows the final block was read, and avail_in of 0 shows that no bytes trail it.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    inflated.resize(inflated.size() - z.avail_out);
    inflateEnd(&z);
    EXPECT_TRUE(inflated == expected);
    // The input totals 1,500,006 bytes, so the stream must be under 750,003 bytes.
    EXPECT_LT(stream.size(), expected.size() / 2); // the runs do compress
}
