/*
 * Tests Image through PNG encoding and decoding: an image must come back equal after a round trip
 * through bytes and through a file, and each kind of bad input must throw the expected exception
 * type. Truncated PNG data must also fail with a foundation::Error that carries a domain and a
 * readable description.
 */
#include "ui/Image.h"

#include "foundation/Error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using namespace ui;

TEST(Image, PNGRoundTripKeepsEveryPixelAndAlpha)
{
    // The same third argument is passed again to fromPNGData and fromPNGFile, so the decoded image
    // can compare equal to this one.
    Image image(7, 5, 2);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            image.setPixel(x, y, { uint8_t(x * 30), uint8_t(y * 50), uint8_t(x * y), uint8_t(255 - x * 20 - y) });
    auto png = image.pngData();
    ASSERT_GT(png.size(), 8u);
    // A PNG stream begins with a fixed signature whose second byte is 'P'.
    EXPECT_EQ(png[1], 'P');
    Image back = Image::fromPNGData(png.data(), png.size(), 2);
    EXPECT_EQ(back, image);

    auto path = (std::filesystem::temp_directory_path() / "ui_image_roundtrip.png").string();
    image.writePNG(path);
    EXPECT_EQ(Image::fromPNGFile(path, 2), image);
    std::remove(path.c_str());
}

TEST(Image, BadInputIsAClearError)
{
    const uint8_t junk[] = { 1, 2, 3, 4, 5 };
    EXPECT_THROW(Image::fromPNGData(junk, sizeof junk), foundation::Error);
    EXPECT_THROW(Image::fromPNGData(nullptr, 0), foundation::Error);
    EXPECT_THROW(Image::fromPNGFile("/nonexistent/x.png"), foundation::Error);
    EXPECT_THROW(Image().pngData(), foundation::Error);
    EXPECT_THROW(Image(2, 2).writePNG("/nonexistent-dir/x.png"), foundation::Error);
    EXPECT_THROW(Image(-1, 2), std::invalid_argument);
    EXPECT_THROW(Image(2, 2, std::vector<uint8_t>(3)), std::invalid_argument);
    // Width 2 allows x of 0 and 1 only, so x=2 is out of range.
    EXPECT_THROW(Image(2, 2).pixel(2, 0), std::out_of_range);

    // A truncated PNG is refused, not half-read.
    Image image(16, 16);
    auto png = image.pngData();
    try {
        // Half the bytes of a valid 16 by 16 image must still be rejected as a whole, not decoded
        // in part.
        Image::fromPNGData(png.data(), png.size() / 2);
        FAIL() << "truncated PNG accepted";
    } catch (const foundation::Error& e) {
        EXPECT_EQ(e.domain(), "ui.Image");
        EXPECT_FALSE(e.localizedDescription().empty());
    }
}
