#include "Probe.h"

#include "replay/Recording.h"

#include "foundation/UUID.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using replaytest::probe;

}

// Gaps of one or two frames are filled with copies, longer ones let the
// picture before show on; either way the movie ends at the frame count given.
TEST(Recording, GapsAreCopiedOrHeldAndTheMovieEndsOnTime)
{
    auto path = (std::filesystem::temp_directory_path() / ("recording-" + foundation::makeUUIDString() + ".mov")).string();
    {
        replay::Recording recording({ path, 32, 32, false });
        recording.begin(replay::Recording::Clock::now());
        for (int64_t index : { 0, 1, 3, 10 }) {
            replay::Picture picture { std::vector<uint8_t>(32 * 32 * 4, uint8_t(index * 20)), 32, 32 };
            recording.addFrame(std::move(picture), index);
        }
        recording.finish(20);
        auto s = recording.statistics();
        EXPECT_EQ(s.picturesCaptured, 4);
        EXPECT_EQ(s.framesRepeated, 2); // frame 2, and 19 to end the movie
        EXPECT_EQ(s.framesHeld, 6 + 8); // 4 to 9, 11 to 18
        EXPECT_EQ(s.framesWritten, 6);
    }
    EXPECT_EQ(probe("-select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + path),
        "0.000000\n0.033333\n0.066667\n0.100000\n0.333333\n0.633333\n");
    EXPECT_EQ(probe("-select_streams v:0 -show_entries stream=duration -of csv=p=0 " + path), "0.666667\n");
    std::filesystem::remove(path);
}
