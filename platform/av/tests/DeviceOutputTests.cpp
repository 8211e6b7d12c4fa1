#include "Fixtures.h"

#include "av/AudioOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace avtest;
using namespace std::chrono_literals;

// The device path for real, through PortAudio and ALSA, on any machine: a home
// whose ALSA configuration makes the default device a null sink. It must be in
// place before PortAudio starts, so this test has a process of its own.
TEST(DeviceOutput, PlaysThroughPortAudio)
{
    std::string home = scratchDirectory() + "/home";
    std::filesystem::create_directories(home);
    std::ofstream(home + "/.asoundrc") << "pcm.!default {\n  type null\n}\n";
    setenv("HOME", home.c_str(), 1);
    if (!av::outputDeviceExists())
        GTEST_SKIP() << "PortAudio has no ALSA null device here";

    av::setOutputMode(av::OutputMode::Device);
    ASSERT_EQ(av::outputMode(), av::OutputMode::Device);
    auto engine = av::AudioEngine::create();
    auto mixer = engine->mainMixerNode();
    av::AudioFormat format = mixer->outputFormat(0);
    EXPECT_GT(format.sampleRate, 0);
    EXPECT_EQ(format.channelCount, 2u);

    std::string path = makeFile("device-ramp.wav", { "-f", "lavfi", "-i", "aevalsrc=exprs=(n+1)/65536:s=" + std::to_string(int(format.sampleRate)) + ":d=0.5", "-c:a", "pcm_f32le" });
    auto file = av::AudioFile::openForReading(fileURL(path));

    std::mutex mutex;
    std::vector<float> heard;
    std::vector<int64_t> times;
    engine->start();
    ASSERT_TRUE(engine->isRunning());
    auto player = av::PlayerNode::create();
    engine->attach(player);
    engine->connect(player, mixer, format);
    mixer->installTap(0, 512, [&](const std::shared_ptr<av::PCMBuffer>& buffer, const av::AudioTime& when) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(buffer->frameLength(), 512u);
        heard.insert(heard.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + buffer->frameLength());
        times.push_back(when.sampleTime);
    });
    // The null device takes audio as fast as it comes: the render outruns
    // the feeder and the tap thread by far, and most of what reaches the tap
    // is silence. Twenty passes of the ramp let enough of it through.
    for (int pass = 0; pass < 20; ++pass)
        player->scheduleFile(file);
    player->play();
    auto rampHeard = [&] {
        return std::count_if(heard.begin(), heard.end(), [](float v) { return v != 0; });
    };
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (heard.size() > size_t(format.sampleRate) && rampHeard() >= 512)
                break;
        }
        std::this_thread::sleep_for(5ms);
    }
    mixer->removeTap(0);
    engine->stop();
    EXPECT_FALSE(engine->isRunning());

    std::lock_guard lock(mutex);
    ASSERT_GT(heard.size(), size_t(format.sampleRate));
    // ALSA's null device takes audio as fast as it comes; a tap thread that
    // falls that far behind misses whole blocks, never parts of one.
    for (size_t i = 1; i < times.size(); ++i) {
        ASSERT_GT(times[i], times[i - 1]) << i;
        ASSERT_EQ((times[i] - times[i - 1]) % 512, 0) << i;
    }
    // What comes through is the ramp, its frames whole: each value is a
    // frame of it, and within a block each is the one after the last.
    const int64_t length = file->length();
    size_t nonZero = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        float v = heard[i];
        if (v == 0)
            continue;
        double frame = double(v) * 65536.0;
        ASSERT_EQ(frame, std::floor(frame)) << i;
        ASSERT_GE(frame, 1) << i;
        ASSERT_LE(frame, double(length)) << i;
        if (i % 512 != 0 && heard[i - 1] != 0 && double(heard[i - 1]) * 65536.0 != double(length))
            ASSERT_EQ(frame, double(heard[i - 1]) * 65536.0 + 1) << i;
        ++nonZero;
    }
    // Unpaced, the render outruns the feeder and the tap thread by far: what
    // comes through is some of the ramp, whole blocks of it.
    EXPECT_GE(nonZero, 512u);
}
