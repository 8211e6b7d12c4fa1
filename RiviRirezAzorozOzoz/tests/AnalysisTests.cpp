// Numbers of the block analysis: loudness, spectrum and the banding methods.

#include "AudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;

// Gives 512 values, as many as computeFFT returns for a 1024-frame block, so a band's mean is the
// mean of its bin indices: bins 0 to 5 give 2.5.
std::vector<float> ramp() // M[k] = k, so every band's bins can be read back
{
    std::vector<float> m(512);
    std::iota(m.begin(), m.end(), 0.0f);
    return m;
}

// The period is 1024 / bin samples, so the first 1024 frames hold exactly bin whole cycles and the
// transform puts the energy in that one bin.
std::vector<float> sineOnBin(int bin, size_t frames)
{
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = float(std::sin(2 * Pi * bin * double(i) / 1024.0));
    return x;
}

// The sign flips every 8 samples, so the mean square is amplitude squared at any length: 0.1 gives
// 0.01.
std::vector<float> square(float amplitude, size_t frames)
{
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = (i / 8) % 2 ? -amplitude : amplitude;
    return x;
}

std::shared_ptr<dsp::DFTSetup> forwardSetup()
{
    return dsp::DFTSetup::create(1024, dsp::DFTDirection::Forward);
}

}

// Silence sits at the 0.3 floor of the loudness scale, and every method must still return a
// non-empty list of zeros for 80 bands.
TEST(Analysis, SilentBlock)
{
    std::vector<float> silence(1024, 0.0f);
    EXPECT_FLOAT_EQ(AudioProcessor::blockLoudness(silence.data(), silence.size()), 0.3f);

    auto magnitudes = AudioProcessor::computeFFT(silence.data(), silence.size(), *forwardSetup());
    ASSERT_EQ(magnitudes.size(), 512u);
    for (float m : magnitudes)
        EXPECT_EQ(m, 0.0f);

    for (const char* method : { "logarithmic", "linear", "avg", "min", "max" }) {
        auto bands = AudioProcessor::computeBands(magnitudes, method, 80, 22050);
        ASSERT_FALSE(bands.magnitudes.empty()) << method;
        for (float b : bands.magnitudes)
            EXPECT_EQ(b, 0.0f) << method;
    }
}

TEST(Analysis, LoudnessScale)
{
    struct Case {
        std::vector<float> samples;
        float loudness;
    } cases[] = {
        { square(1.0f, 1024), 0.6f },   // mean square 1: (0 + 160 - 120) / 133.33 + 0.3
        { square(4.0f, 1024), 0.6f },   // louder is held at the ceiling
        { square(0.1f, 1024), 0.45f },  // mean square 0.01: 20 / 133.33 + 0.3
        { square(0.001f, 1024), 0.3f }, // quieter is held at the floor
        { square(1.0f, 100), 0.6f },    // only the frames the block has
    };
    for (const auto& c : cases)
        EXPECT_NEAR(AudioProcessor::blockLoudness(c.samples.data(), c.samples.size()), c.loudness, 1e-5);

    // One NaN sample makes the loudness NaN, because the clamping that holds other values between
    // 0.3 and 0.6 lets it through.
    std::vector<float> withNaN(1024, 0.5f);
    withNaN[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(AudioProcessor::blockLoudness(withNaN.data(), withNaN.size())));
}

TEST(Analysis, BinExactSineGives25AtItsBin)
{
    auto setup = forwardSetup();
    struct Case {
        int bin;
        size_t frames;
        float peak;
    } cases[] = {
        { 1, 1024, 25.0f },
        { 37, 1024, 25.0f },
        { 511, 1024, 25.0f },
        { 100, 4096, 25.0f }, // only the first 1024 frames count
        { 100, 512, 12.5f },  // the missing half is zeros
    };
    // A full unit sine peaks at 25 on its bin. With 512 frames the transform sees half as many
    // cycles, which gives 12.5.
    for (const auto& c : cases) {
        auto x = sineOnBin(c.bin, c.frames);
        auto m = AudioProcessor::computeFFT(x.data(), x.size(), *setup);
        ASSERT_EQ(m.size(), 512u);
        EXPECT_NEAR(m[size_t(c.bin)], c.peak, 1e-3) << "bin " << c.bin;
        // Only full blocks check a neighbour for zero, because with 512 frames the cycles stop
        // halfway and spread into nearby bins.
        if (c.frames >= 1024) {
            EXPECT_NEAR(m[size_t(c.bin == 1 ? 2 : c.bin - 1)], 0.0f, 1e-3) << "bin " << c.bin;
        }
    }
}

TEST(Analysis, LogarithmicBandsOf80)
{
    auto m = ramp();
    // Setting bin 0 to 3 makes bands that read only bin 0 show a nonzero value.
    m[0] = 3;
    auto bands = AudioProcessor::logarithmicBands(m, 80);
    ASSERT_EQ(bands.size(), 80u);
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(bands[size_t(i)], 3.0f) << i; // bin 0 alone
    EXPECT_EQ(bands[7], 3.0f + 1.0f);          // bins 0 and 1, divided by 1

    // With equal magnitudes a band of one bin (lo = hi) gives exactly 1, a
    // wider one sums hi - lo + 1 bins over hi - lo: 25 of the 80 are single.
    auto flat = AudioProcessor::logarithmicBands(std::vector<float>(512, 1.0f), 80);
    EXPECT_EQ(std::count(flat.begin(), flat.end(), 1.0f), 25);
    // The top band spans several bins, so hi - lo + 1 ones over hi - lo exceed 1.
    EXPECT_GT(flat[79], 1.0f);
}

TEST(Analysis, LinearBandsOf80)
{
    auto m = ramp();
    double nyquist = 44100.0 / 2; // the file's rate, not the mixer's
    auto bands = AudioProcessor::linearBands(m, nyquist, 80, 0, nyquist);
    ASSERT_EQ(bands.magnitudes.size(), 80u);
    ASSERT_EQ(bands.frequencies.size(), 80u);
    // Step 6.4: bins 0-5, 6-11, 12-18, 19-24, ... 505-511.
    EXPECT_FLOAT_EQ(bands.magnitudes[0], 2.5f);
    // Each value is the mean of its band's indices: 6 to 11 give 8.5, and 12 to 18 give 15.
    EXPECT_FLOAT_EQ(bands.magnitudes[1], 8.5f);
    EXPECT_FLOAT_EQ(bands.magnitudes[2], 15.0f);
    EXPECT_FLOAT_EQ(bands.magnitudes[3], 21.5f);
    EXPECT_FLOAT_EQ(bands.magnitudes[79], 508.0f);
    EXPECT_NEAR(bands.frequencies[0], 129.2, 0.01); // (0 + 6) x 43.0664 x 0.5
    // The last band ends at 512, one past the last bin. The bin width 43.06640625 is 22050 / 512.
    EXPECT_NEAR(bands.frequencies[79], (505 + 512) * 43.06640625 * 0.5, 0.01);

    // An end frequency above Nyquist is capped there.
    auto capped = AudioProcessor::linearBands(m, nyquist, 80, 0, 1e9);
    EXPECT_EQ(capped.magnitudes, bands.magnitudes);

    // Without a file Nyquist is -1: the same bins, with negative frequencies.
    auto noFile = AudioProcessor::computeBands(m, "linear", 80, AudioProcessor::nyquistOf(nullptr));
    EXPECT_EQ(noFile.magnitudes, bands.magnitudes);
    // With Nyquist -1 the bin width is -1 / 512, so the centres come out negative while the bin
    // ranges stay the same.
    EXPECT_LT(noFile.frequencies[1], 0.0f);

    // More bands than bins: runs of one bin, never past the last.
    auto fine = AudioProcessor::linearBands(m, nyquist, 3000, 0, nyquist);
    ASSERT_EQ(fine.magnitudes.size(), 3000u);
    // The last of 3000 bands reads only bin 511, whose ramp value is 511.
    EXPECT_FLOAT_EQ(fine.magnitudes[2999], 511.0f);
}

TEST(Analysis, ChunkBands)
{
    auto m = ramp();
    auto avg = AudioProcessor::computeBands(m, "avg", 80, 22050);
    auto min = AudioProcessor::computeBands(m, "min", 80, 22050);
    auto max = AudioProcessor::computeBands(m, "max", 80, 22050);
    for (auto* b : { &avg, &min, &max }) {
        EXPECT_EQ(b->magnitudes.size(), 86u); // chunk 6
        EXPECT_TRUE(b->frequencies.empty());
    }
    // The chunk is 512 / 80 rounded down to 6. That gives 85 full chunks and an 86th holding bins
    // 510 and 511, and chunk 0 sums 0 to 5 to make 15.
    EXPECT_FLOAT_EQ(avg.magnitudes[0], 15.0f / 6);
    EXPECT_FLOAT_EQ(avg.magnitudes[85], (510.0f + 511.0f) / 6); // short chunk, full divisor
    EXPECT_EQ(min.magnitudes[85], 510.0f);
    EXPECT_EQ(max.magnitudes[85], 511.0f);

    auto three = AudioProcessor::computeBands(m, "avg", 3, 22050);
    ASSERT_EQ(three.magnitudes.size(), 4u); // chunk 170
    // Chunk 0 sums indices 0 to 169, which is 169 x 170 / 2, then divides by 170. Three full
    // chunks leave bins 510 and 511 for the fourth.
    EXPECT_FLOAT_EQ(three.magnitudes[0], (169.0f * 170 / 2) / 170);
    EXPECT_FLOAT_EQ(three.magnitudes[3], (510.0f + 511.0f) / 170);

    // A NaN never replaces the running minimum or maximum.
    m[1] = std::numeric_limits<float>::quiet_NaN();
    // Chunk 0 covers bins 0 to 5, so with bin 1 skipped its minimum stays 0 and its maximum 5.
    EXPECT_EQ(AudioProcessor::chunkBands(m, 80, AudioProcessor::ChunkReduction::Minimum)[0], 0.0f);
    EXPECT_EQ(AudioProcessor::chunkBands(m, 80, AudioProcessor::ChunkReduction::Maximum)[0], 5.0f);
}

// A count of zero gives nothing for every method. Negative, oversized and huge counts give nothing
// for logarithmic and linear, but 512 values, one per bin, for the chunk methods.
TEST(Analysis, BandCountsAtTheEdges)
{
    auto m = ramp();
    constexpr int64_t huge = int64_t(1) << 40;
    struct Case {
        const char* method;
        int64_t numBands;
        size_t values;
    } cases[] = {
        { "logarithmic", 0, 0 }, { "linear", 0, 0 }, { "avg", 0, 0 }, { "min", 0, 0 }, { "max", 0, 0 },
        { "logarithmic", -3, 0 }, { "linear", -3, 0 }, { "avg", -3, 512 }, { "max", -3, 512 },
        { "min", std::numeric_limits<int64_t>::min(), 512 },
        { "avg", 1, 1 }, { "avg", 512, 512 }, { "max", 600, 512 },
        { "logarithmic", AudioProcessor::MaxBandCount, size_t(AudioProcessor::MaxBandCount) },
        { "logarithmic", AudioProcessor::MaxBandCount + 1, 0 },
        { "logarithmic", huge, 0 }, { "linear", huge, 0 }, { "avg", huge, 512 },
    };
    for (const auto& c : cases) {
        auto bands = AudioProcessor::computeBands(m, c.method, c.numBands, 22050);
        EXPECT_EQ(bands.magnitudes.size(), c.values) << c.method << " " << c.numBands;
        // Only linear returns centre frequencies, one per band.
        bool linear = std::string(c.method) == "linear";
        EXPECT_EQ(bands.frequencies.size(), linear ? c.values : 0) << c.method << " " << c.numBands;
    }
}

TEST(Analysis, MethodNamesAreExactAndCaseSensitive)
{
    // Only the exact lower-case names linear, avg, min and max pick another method. Anything else,
    // even with a trailing space, falls back to logarithmic with no frequencies.
    auto m = ramp();
    auto logarithmic = AudioProcessor::logarithmicBands(m, 80);
    for (const char* name : { "Linear", "LINEAR", "Avg", "MIN", "max ", "", "logarithmic", "mel" }) {
        auto bands = AudioProcessor::computeBands(m, name, 80, 22050);
        EXPECT_EQ(bands.magnitudes, logarithmic) << '"' << name << '"';
        EXPECT_TRUE(bands.frequencies.empty()) << '"' << name << '"';
    }
}

TEST(Analysis, FrequencyToBin)
{
    struct Case {
        double frequency, nyquist;
        int64_t bin;
    } cases[] = {
        { 0, 22050, 0 }, { 22050, 22050, 512 }, { 11025, 22050, 256 },
        { 43.0, 22050, 0 }, { -43.1, 22050, -1 }, // truncated toward zero
        { 0, -1, 0 }, { -1, -1, 512 },             // no file loaded
        { std::nan(""), 22050, 0 }, { 1e300, 22050, std::numeric_limits<int64_t>::max() },
    };
    // The bin is frequency / nyquist x 512, truncated toward zero. So 11025 gives 256, 43.0 gives
    // 0.998 and so 0, and -43.1 gives -1.0008 and so -1. NaN gives 0, and 1e300 saturates at the
    // largest int64_t.
    for (const auto& c : cases)
        EXPECT_EQ(AudioProcessor::frequencyToBin(c.frequency, 512, c.nyquist), c.bin) << c.frequency << " / " << c.nyquist;
}
