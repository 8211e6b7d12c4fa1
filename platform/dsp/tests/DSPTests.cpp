/*
 * Checks DFTSetup against transforms with known results, and the vector helpers on small inputs.
 * Each transform test compares against a value that follows from the unnormalised DFT, and the
 * last one shares a single setup across threads.
 */
#include "dsp/DSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

TEST(DSP, ForwardDFTOfBinExactSine)
{
    // A sine with exactly 10 cycles in 1024 points puts magnitude N/2 = 512 in bin 10 (and its
    // mirror, 1014), and nothing in other bins.
    auto setup = dsp::DFTSetup::create(1024, dsp::DFTDirection::Forward);
    std::vector<float> re(1024), im(1024, 0), outR(1024), outI(1024), mag(1024);
    for (int i = 0; i < 1024; ++i)
        re[i] = std::sin(2 * M_PI * 10 * i / 1024.0);
    setup->execute(re.data(), im.data(), outR.data(), outI.data());
    dsp::complexMagnitudes(outR.data(), outI.data(), mag.data(), 1024);
    EXPECT_NEAR(mag[10], 512, 1e-2);
    EXPECT_NEAR(mag[11], 0, 1e-2);
    // sin x = (e^{ix} - e^{-ix}) / 2i, so under the forward sign convention bin 10 is purely
    // imaginary and negative.
    EXPECT_NEAR(outI[10], -512, 1e-2); // forward uses e^{-i...}
}

TEST(DSP, InverseUndoesForwardUpToLength)
{
    auto fwd = dsp::DFTSetup::create(8, dsp::DFTDirection::Forward);
    auto inv = dsp::DFTSetup::create(8, dsp::DFTDirection::Inverse);
    std::vector<float> re { 1, 2, 3, 4, 5, 6, 7, 8 }, im(8, 0), r1(8), i1(8), r2(8), i2(8);
    fwd->execute(re.data(), im.data(), r1.data(), i1.data());
    // The transforms are unnormalised, so the round trip returns 8 times the input, hence the
    // division by 8.
    inv->execute(r1.data(), i1.data(), r2.data(), i2.data());
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(r2[i] / 8, re[i], 1e-4);
}

TEST(DSP, VectorHelpers)
{
    std::vector<float> v { 1, -1, 1, -1 }, out(4);
    EXPECT_FLOAT_EQ(dsp::meanSquare(v.data(), 4), 1);
    EXPECT_FLOAT_EQ(dsp::mean(v.data(), 4), 0);
    dsp::scalarMultiply(v.data(), 0.5f, out.data(), 4);
    EXPECT_FLOAT_EQ(out[1], -0.5f);
    EXPECT_EQ(dsp::meanSquare(v.data(), 0), 0);
    EXPECT_EQ(dsp::DFTSetup::create(0, dsp::DFTDirection::Forward), nullptr);
}

TEST(DSP, ExecuteFromManyThreads)
{
    auto setup = dsp::DFTSetup::create(1024, dsp::DFTDirection::Forward);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Buffers are per thread; only the setup is shared. An all-ones input sums to 1024 in
            // bin 0.
            std::vector<float> re(1024, 1), im(1024, 0), oR(1024), oI(1024);
            for (int k = 0; k < 200; ++k) {
                setup->execute(re.data(), im.data(), oR.data(), oI.data());
                EXPECT_NEAR(oR[0], 1024, 1e-3);
            }
        });
    for (auto& t : threads)
        t.join();
}
