#include "Probe.h"

#include "replay/MovieWriter.h"

#include "foundation/UUID.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using replaytest::probe;

std::vector<uint8_t> solid(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> bgra(size_t(width) * height * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = b;
        bgra[i + 1] = g;
        bgra[i + 2] = r;
        bgra[i + 3] = 255;
    }
    return bgra;
}

// The frames as encoded, none added or dropped for a constant rate.
std::vector<uint8_t> decodeRGB(const std::string& path)
{
    std::vector<uint8_t> rgb;
    FILE* pipe = popen(("ffmpeg -v error -i " + path + " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
    if (!pipe)
        return rgb;
    uint8_t buffer[65536];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        rgb.insert(rgb.end(), buffer, buffer + n);
    pclose(pipe);
    return rgb;
}

}

// Colours come back as they went in (the movie is tagged with the matrix
// its pictures were converted with); a repeated frame shows the last
// picture; a picture shows until the next one's frame, the last until the
// end given; an odd size loses its last column and row.
TEST(MovieWriter, ColoursSurviveAndRepeatedFramesShowTheLastPicture)
{
    auto path = (std::filesystem::temp_directory_path() / ("movie-writer-" + foundation::makeUUIDString() + ".mov")).string();
    const int width = 65, height = 49; // recorded as 64x48
    struct Colour {
        uint8_t r, g, b;
    };
    std::vector<Colour> colours { { 200, 40, 90 }, { 20, 180, 240 }, { 250, 250, 250 } };
    {
        replay::MovieWriter writer({ path, width, height, 30, 48000 });
        int64_t index = 0;
        for (auto c : colours) {
            auto picture = solid(width, height, c.r, c.g, c.b);
            writer.addVideoFrame(picture.data(), width, height, size_t(width) * 4, index++);
        }
        writer.repeatVideoFrame(index++);
        auto later = solid(width, height, 10, 10, 10);
        writer.addVideoFrame(later.data(), width, height, size_t(width) * 4, 5);
        std::vector<float> silence(4800, 0.0f);
        writer.addAudio(silence.data(), silence.data(), silence.size());
        writer.finish(8);
        EXPECT_EQ(writer.videoFramesWritten(), 6);
        EXPECT_EQ(writer.audioFramesWritten(), 4800);
    }
    colours.push_back(colours.back());
    colours.push_back({ 10, 10, 10 });
    colours.push_back({ 10, 10, 10 });
    EXPECT_EQ(probe("-select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + path),
        "0.000000\n0.033333\n0.066667\n0.100000\n0.166667\n0.233333\n");
    EXPECT_EQ(probe("-select_streams v:0 -show_entries stream=duration -of csv=p=0 " + path), "0.266667\n");
    auto rgb = decodeRGB(path);
    std::filesystem::remove(path);
    const size_t frameBytes = 64 * 48 * 3;
    ASSERT_EQ(rgb.size(), frameBytes * colours.size());
    for (size_t f = 0; f < colours.size(); ++f) {
        const uint8_t* centre = &rgb[f * frameBytes + (24 * 64 + 32) * 3];
        EXPECT_NEAR(centre[0], colours[f].r, 6) << "frame " << f;
        EXPECT_NEAR(centre[1], colours[f].g, 6) << "frame " << f;
        EXPECT_NEAR(centre[2], colours[f].b, 6) << "frame " << f;
    }
}
