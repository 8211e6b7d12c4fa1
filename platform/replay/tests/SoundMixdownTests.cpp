#include "replay/SoundMixdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using replay::SoundMixdown;

namespace {

struct Collected {
    std::vector<float> left, right;
    SoundMixdown::Sink sink()
    {
        return [this](const float* l, const float* r, size_t frames) {
            left.insert(left.end(), l, l + frames);
            right.insert(right.end(), r, r + frames);
        };
    }
};

void put(av::CaptureRing& ring, size_t frames, float value)
{
    std::vector<float> samples(frames, value);
    const float* channels[] = { samples.data() };
    ring.write(channels, 1, static_cast<uint32_t>(frames));
}

// The runs of equal values in `samples`: [start, end, value].
std::vector<std::tuple<size_t, size_t, float>> runs(const std::vector<float>& samples)
{
    std::vector<std::tuple<size_t, size_t, float>> result;
    for (size_t i = 0; i < samples.size();) {
        size_t j = i;
        while (j < samples.size() && samples[j] == samples[i])
            ++j;
        result.emplace_back(i, j, samples[i]);
        i = j;
    }
    return result;
}

}

// A source is placed where its frames arrive, then followed frame by frame;
// one that falls far behind is placed again; one that runs ahead of real
// time loses what is too early; silence fills the rest.
TEST(SoundMixdown, PlacesFollowsAndReplacesASource)
{
    auto ring = std::make_shared<av::CaptureRing>(48000, 1 << 17);
    SoundMixdown mixdown(ring);
    Collected out;

    put(*ring, 4800, 0.5f);
    mixdown.drain(14800); // arrived just now: frames 10000 to 14800
    put(*ring, 4800, 0.25f);
    mixdown.drain(20000); // a little late: still follows on at 14800
    mixdown.commit(30000, out.sink());
    using Run = std::tuple<size_t, size_t, float>;
    EXPECT_EQ(runs(out.left), (std::vector<Run> { { 0, 10000, 0.0f }, { 10000, 14800, 0.5f }, { 14800, 19600, 0.25f }, { 19600, 30000, 0.0f } }));
    EXPECT_EQ(out.left, out.right);

    put(*ring, 4800, 1.0f);
    mixdown.drain(100000); // far behind where it left off: placed again
    put(*ring, 96000, 0.1f);
    mixdown.drain(104800); // two seconds in a moment: ahead of real time, dropped
    mixdown.commit(110000, out.sink());
    EXPECT_EQ(runs(std::vector<float>(out.left.begin() + 30000, out.left.end())),
        (std::vector<Run> { { 0, 65200, 0.0f }, { 65200, 70000, 1.0f }, { 70000, 80000, 0.0f } }));
    EXPECT_EQ(mixdown.committed(), 110000);
}

// A source at another rate is converted to 48 kHz.
TEST(SoundMixdown, ConvertsOtherRates)
{
    auto ring = std::make_shared<av::CaptureRing>(44100, 1 << 17);
    SoundMixdown mixdown(ring);
    Collected out;
    put(*ring, 44100, 0.5f); // one second
    mixdown.drain(60000);
    mixdown.commit(60000, out.sink());
    size_t sounding = 0;
    for (float v : out.left)
        sounding += std::fabs(v) > 0.01f;
    // The converter holds back a few frames of its filter until more come.
    EXPECT_GE(sounding, 47800u);
    EXPECT_LE(sounding, 48100u);
    EXPECT_NEAR(out.left[59000 - 24000], 0.5f, 0.01f);
}
