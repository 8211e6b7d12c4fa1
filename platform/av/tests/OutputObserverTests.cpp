#include "Fixtures.h"

#include "av/CaptureRing.h"
#include "av/OutputObserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace avtest;
using namespace std::chrono_literals;

namespace {

std::vector<float> readAll(av::CaptureRing& ring)
{
    std::vector<float> stereo(size_t(ring.available()) * 2);
    stereo.resize(size_t(ring.read(stereo.data(), ring.available())) * 2);
    return stereo;
}

}

// Frames come out as they went in, across the wrap; one channel goes to
// both sides, a third is left out; what does not fit is dropped and counted.
TEST(CaptureRing, KeepsOrderAcrossTheWrapAndCountsWhatDoesNotFit)
{
    av::CaptureRing ring(48000, 5); // rounded up to 8 frames
    EXPECT_EQ(ring.capacity(), 8u);
    float l[] = { 1, 2, 3, 4, 5, 6 }, r[] = { -1, -2, -3, -4, -5, -6 }, x[] = { 9, 9, 9, 9, 9, 9 };
    const float* three[] = { l, r, x };
    ring.write(three, 3, 6);
    float some[8];
    ASSERT_EQ(ring.read(some, 4), 4u);
    EXPECT_EQ(std::vector<float>(some, some + 8), (std::vector<float> { 1, -1, 2, -2, 3, -3, 4, -4 }));
    const float* mono[] = { l };
    ring.write(mono, 1, 6); // wraps; all six fit beside the two left
    float interleaved[] = { 7, -7, 99, 8, -8, 99 };
    ring.writeInterleaved(interleaved, 3, 2); // full: both dropped
    EXPECT_EQ(ring.droppedFrames(), 2u);
    EXPECT_EQ(readAll(ring), (std::vector<float> { 5, -5, 6, -6, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6 }));
    ring.writeInterleaved(interleaved, 3, 2);
    ring.discardAll();
    EXPECT_EQ(ring.available(), 0u);
    ring.writeInterleaved(interleaved, 3, 2);
    EXPECT_EQ(readAll(ring), (std::vector<float> { 7, -7, 8, -8 }));
}

// A running engine has a ring while it runs; it fills only while observed,
// with exactly what the engine sends to its output.
TEST(OutputObserver, SeesWhatARunningEngineRendersWhileObserving)
{
    av::setOutputMode(av::OutputMode::Offline);
    auto& observer = av::OutputObserver::shared();
    size_t before = observer.rings().size();
    auto engine = av::AudioEngine::create();
    auto mixer = engine->mainMixerNode();
    auto player = av::PlayerNode::create();
    engine->start();
    engine->attach(player);
    engine->connect(player, mixer, mixer->outputFormat(0));
    auto rings = observer.rings();
    ASSERT_EQ(rings.size(), before + 1);
    auto ring = rings.back();
    EXPECT_EQ(ring->sampleRate(), 48000);

    // Half a second of 48 kHz stereo: n/65536 left, -n/65536 right.
    auto file = av::AudioFile::openForReading(fileURL(makeFile("ramp.wav",
        { "-f", "lavfi", "-i", "aevalsrc=exprs=n/65536|-n/65536:s=48000:d=0.5", "-c:a", "pcm_f32le" })));
    player->scheduleFile(file);
    player->play();
    // Rendered while nobody observes: never seen.
    auto rendered = [&] {
        auto time = player->lastRenderTime();
        return time && time->sampleTime >= 24000;
    };
    for (auto until = std::chrono::steady_clock::now() + 10s; !rendered() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(rendered());
    player->stop();
    EXPECT_EQ(ring->available(), 0u);

    observer.begin();
    player->scheduleFile(file);
    player->play();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ring->available() < 24000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::vector<float> seen;
    std::vector<float> chunk(4096 * 2);
    while (seen.size() < 24000 * 2 && std::chrono::steady_clock::now() < deadline) {
        uint32_t n = ring->read(chunk.data(), 4096);
        seen.insert(seen.end(), chunk.begin(), chunk.begin() + n * 2);
    }
    observer.end();
    ASSERT_GE(seen.size(), 24000u * 2);
    // Silence until the player's first frame comes through, then the ramp, every frame in place.
    size_t first = 0;
    while (first < 4096 && seen[2 * first] == 0.0f && seen[2 * first + 1] == 0.0f)
        ++first;
    ASSERT_LT(first, 4096u) << "the ramp never came";
    ASSERT_GE(first, 1u);
    for (size_t n = 1; first - 1 + n < 24000; ++n) {
        size_t at = first - 1 + n;
        if (seen[2 * at] != float(n) / 65536.0f || seen[2 * at + 1] != -float(n) / 65536.0f)
            FAIL() << "frame " << n << " of the ramp: " << seen[2 * at] << ", " << seen[2 * at + 1];
    }
    engine->stop();
    EXPECT_EQ(observer.rings().size(), before);
}
