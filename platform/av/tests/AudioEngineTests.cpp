#include "Fixtures.h"

#include "av/RateConverter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace avtest;
using namespace std::chrono_literals;

namespace {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// 48,000 Hz stereo whose frame n holds n/65536 on the left and -n/65536 on the
// right: exact in float, so any lost, repeated or swapped frame shows.
std::string ramp(const std::string& name, double seconds)
{
    return makeFile(name, { "-f", "lavfi", "-i", "aevalsrc=exprs=n/65536|-n/65536:s=48000:d=" + std::to_string(seconds), "-c:a", "pcm_f32le" });
}

float rampAt(int64_t n) { return float(n) / 65536.0f; }

struct Rig {
    std::shared_ptr<av::AudioEngine> engine = av::AudioEngine::create();
    std::shared_ptr<av::MixerNode> mixer = engine->mainMixerNode();
    std::shared_ptr<av::PlayerNode> player = av::PlayerNode::create();

    Rig()
    {
        engine->prepare();
        engine->start();
        engine->attach(player);
        engine->connect(player, mixer, mixer->outputFormat(0));
    }
};

// What a tap saw: samples of both channels, block times and sizes, and the
// player's time as the system reads it (last render time, then player time).
struct Recorder {
    std::mutex mutex;
    std::vector<float> left, right;
    std::vector<int64_t> times;
    std::vector<uint32_t> lengths;
    std::vector<std::optional<int64_t>> playerTimes;
    // Runs on the tap thread after each block is recorded, with its index.
    // Set it through setOnBlock once blocks may arrive.
    std::function<void(size_t)> onBlock;

    void setOnBlock(std::function<void(size_t)> block)
    {
        std::lock_guard lock(mutex);
        onBlock = std::move(block);
    }

    void install(Rig& rig, uint32_t frames)
    {
        rig.mixer->installTap(0, frames, [this, player = rig.player](const std::shared_ptr<av::PCMBuffer>& buffer, const av::AudioTime& when) {
            std::optional<int64_t> playerTime;
            if (auto render = player->lastRenderTime()) {
                if (auto time = player->playerTimeForNodeTime(*render))
                    playerTime = time->sampleTime;
            }
            size_t index;
            std::function<void(size_t)> then;
            {
                std::lock_guard lock(mutex);
                const float* const* data = buffer->floatChannelData();
                left.insert(left.end(), data[0], data[0] + buffer->frameLength());
                right.insert(right.end(), data[1], data[1] + buffer->frameLength());
                times.push_back(when.sampleTime);
                lengths.push_back(buffer->frameLength());
                playerTimes.push_back(playerTime);
                index = times.size() - 1;
                then = onBlock;
            }
            if (then)
                then(index);
        });
    }

    size_t blocks()
    {
        std::lock_guard lock(mutex);
        return times.size();
    }
};

class Offline : public ::testing::Test {
protected:
    void SetUp() override { av::setOutputMode(av::OutputMode::Offline); }
};

}

// Offline, the tap sees every rendered frame once, in order, in blocks of
// exactly the asked size, and pausing from the tap stops the render at once.
TEST_F(Offline, TapBlocksAreExactInOrderAndComplete)
{
    Recorder tap; // outlives the engine, whose tap blocks use it
    Rig rig;
    auto file = av::AudioFile::openForReading(fileURL(ramp("ramp.wav", 1.0)));
    ASSERT_EQ(file->length(), 48000);
    EXPECT_EQ(rig.mixer->outputFormat(0), (av::AudioFormat { 48000, 2 }));

    tap.onBlock = [&](size_t index) {
        if (index == 59)
            rig.player->pause();
    };
    tap.install(rig, 1000);
    rig.player->scheduleFile(file);
    rig.player->play();
    ASSERT_TRUE(waitUntil([&] { return !rig.player->isPlaying(); }));
    std::this_thread::sleep_for(20ms);

    std::lock_guard lock(tap.mutex);
    ASSERT_EQ(tap.times.size(), 60u);
    for (size_t i = 0; i < tap.times.size(); ++i) {
        EXPECT_EQ(tap.lengths[i], 1000u);
        EXPECT_EQ(tap.times[i], int64_t(i * 1000));
    }
    for (int64_t n = 0; n < 60000; ++n) {
        float expected = n < 48000 ? rampAt(n) : 0.0f;
        if (tap.left[n] != expected || tap.right[n] != -expected) {
            FAIL() << "frame " << n << ": " << tap.left[n] << ", " << tap.right[n];
        }
    }
}

// Segments play back to back, cut to the file; the player's time counts what
// it played, holds while paused, and is gone after a stop; a player that ran
// out of schedule keeps playing silence and its time goes on.
TEST_F(Offline, SegmentsPauseResumeStopAndTime)
{
    Recorder tap;
    std::optional<int64_t> pausedAt;
    Rig rig;
    auto file = av::AudioFile::openForReading(fileURL(ramp("ramp.wav", 1.0)));
    tap.onBlock = [&](size_t index) {
        if (index == 9 || index == 19) {
            // Offline the render waits for this block: the time cannot move.
            pausedAt = rig.player->playerTimeForNodeTime(*rig.player->lastRenderTime())->sampleTime;
            rig.player->pause();
        }
    };
    tap.install(rig, 1000);

    EXPECT_FALSE(rig.player->lastRenderTime()) << "nothing rendered yet";
    EXPECT_FALSE(rig.player->playerTimeForNodeTime({ 0, 48000 })) << "never started";

    rig.player->scheduleSegment(file, 1000, 500);
    rig.player->scheduleSegment(file, 0, 100);
    rig.player->scheduleSegment(file, 48005, 1); // past the end: nothing
    rig.player->scheduleSegment(file, 47990, 100); // cut to 10 frames
    rig.player->scheduleSegment(file, 2000, 20000);
    rig.player->play();
    ASSERT_TRUE(waitUntil([&] { return !rig.player->isPlaying(); }));
    std::this_thread::sleep_for(20ms);

    // Paused after 10 blocks, at the start of the render quantum in which
    // the tenth block ended: the time holds there.
    uint32_t quantum = av::AudioSession::shared().renderQuantum(48000);
    ASSERT_TRUE(pausedAt);
    EXPECT_EQ(*pausedAt, 9999 / quantum * quantum);
    auto render = rig.player->lastRenderTime();
    ASSERT_TRUE(render);
    EXPECT_EQ(rig.player->playerTimeForNodeTime(*render)->sampleTime, *pausedAt);
    EXPECT_EQ(tap.blocks(), 10u);

    rig.player->play(); // resumes where it paused
    ASSERT_TRUE(waitUntil([&] { return tap.blocks() == 20 && !rig.player->isPlaying(); }));
    {
        std::lock_guard lock(tap.mutex);
        std::vector<float> expected;
        for (int64_t n = 1000; n < 1500; ++n)
            expected.push_back(rampAt(n));
        for (int64_t n = 0; n < 100; ++n)
            expected.push_back(rampAt(n));
        for (int64_t n = 47990; n < 48000; ++n)
            expected.push_back(rampAt(n));
        for (int64_t n = 2000; expected.size() < 20000; ++n)
            expected.push_back(rampAt(n));
        for (size_t i = 0; i < 20000; ++i) {
            if (tap.left[i] != expected[i])
                FAIL() << "frame " << i << ": " << tap.left[i] << " vs " << expected[i];
        }
        // The tap reads the player's time at the start of the render quantum
        // that completed its block.
        for (int64_t i = 0; i < 10; ++i)
            EXPECT_EQ(*tap.playerTimes[i], ((i + 1) * 1000 - 1) / quantum * quantum) << i;
    }

    rig.player->stop();
    EXPECT_FALSE(rig.player->isPlaying());
    EXPECT_FALSE(rig.player->playerTimeForNodeTime(*rig.player->lastRenderTime())) << "stopped";

    // Started again with nothing scheduled: silence, with a time from 0 on.
    tap.setOnBlock([&](size_t index) {
        if (index == 40)
            rig.player->pause();
    });
    rig.player->play();
    ASSERT_TRUE(waitUntil([&] { return !rig.player->isPlaying(); }));
    std::lock_guard lock(tap.mutex);
    for (size_t i = 21000; i < tap.left.size(); ++i)
        ASSERT_EQ(tap.left[i], 0.0f) << i;
    EXPECT_LT(*tap.playerTimes[40], 21000);
    EXPECT_GT(*tap.playerTimes[40], 19000);
}

// The schedule ends, the player does not: it renders silence and its time
// goes past the file's end.
TEST_F(Offline, PlayerKeepsPlayingSilencePastTheSchedule)
{
    Recorder tap;
    std::atomic<bool> playingAtTheEnd { false };
    Rig rig;
    auto file = av::AudioFile::openForReading(fileURL(ramp("short-ramp.wav", 0.1)));
    tap.onBlock = [&](size_t index) {
        if (index == 19) {
            playingAtTheEnd = rig.player->isPlaying();
            rig.player->pause();
        }
    };
    tap.install(rig, 1024);
    rig.player->scheduleFile(file);
    rig.player->play();
    ASSERT_TRUE(waitUntil([&] { return tap.blocks() == 20 && !rig.player->isPlaying(); }));
    EXPECT_TRUE(playingAtTheEnd);
    std::lock_guard lock(tap.mutex);
    EXPECT_GT(*tap.playerTimes[19], 19 * 1024 - 4800);
    EXPECT_EQ(tap.left[4799], rampAt(4799));
    EXPECT_EQ(tap.left[4800], 0.0f);
}

// A mono file at 44.1 kHz reaches a 48 kHz stereo mixer on both channels at
// its own level, with its length converted.
TEST_F(Offline, PlayerConvertsRateAndSpreadsMono)
{
    Recorder tap;
    Rig rig;
    auto file = av::AudioFile::openForReading(fileURL(makeFile("mono44.wav", { "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1", "-af", "volume=4", "-c:a", "pcm_f32le" })));
    ASSERT_EQ(file->processingFormat(), (av::AudioFormat { 44100, 1 }));
    tap.onBlock = [&](size_t index) {
        if (index == 59)
            rig.player->pause();
    };
    tap.install(rig, 1000);
    rig.player->scheduleFile(file);
    rig.player->play();
    ASSERT_TRUE(waitUntil([&] { return !rig.player->isPlaying(); }));

    std::lock_guard lock(tap.mutex);
    ASSERT_EQ(tap.left, tap.right);
    float peak = 0;
    int crossings = 0;
    size_t last = 0;
    for (size_t i = 0; i < tap.left.size(); ++i) {
        peak = std::max(peak, std::fabs(tap.left[i]));
        if (i > 0 && (tap.left[i - 1] < 0) != (tap.left[i] < 0) && i < 47000)
            ++crossings;
        if (std::fabs(tap.left[i]) > 1e-3f)
            last = i;
    }
    EXPECT_NEAR(peak, 0.5f, 0.01f); // the tone is at 1/8 of full scale, times 4
    EXPECT_NEAR(crossings, 47000 * 2000 / 48000, 4);
    EXPECT_GE(last, 47990u);
    EXPECT_LT(last, 48000u);
}

// A run of n frames converts to exactly round(n * out / in) frames, in time.
TEST(RateConverter, ExactLengthAndTiming)
{
    struct Case {
        double in, out;
        int64_t frames;
        uint32_t chunk;
        uint32_t inChannels, outChannels;
    };
    for (auto c : std::vector<Case> {
             { 44100, 48000, 44100, 4096, 1, 2 },
             { 48000, 44100, 12345, 1000, 2, 2 },
             { 22050, 48000, 1, 1, 2, 2 },
             { 8000, 48000, 7999, 333, 1, 1 },
             { 48000, 48000, 1000, 100, 1, 2 },
         }) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        av::RateConverter converter({ c.in, c.inChannels }, { c.out, c.outChannels });
        converter.begin(c.frames);
        // A step from 0 to 1 at a tenth of the run.
        int64_t step = c.frames / 10;
        std::vector<std::vector<float>> input(c.inChannels, std::vector<float>(c.chunk));
        std::vector<std::vector<float>> out;
        for (int64_t done = 0; done < c.frames;) {
            uint32_t n = uint32_t(std::min<int64_t>(c.chunk, c.frames - done));
            for (auto& channel : input) {
                for (uint32_t i = 0; i < n; ++i)
                    channel[i] = done + i >= step ? 1.0f : 0.0f;
            }
            std::vector<const float*> planes;
            for (auto& channel : input)
                planes.push_back(channel.data());
            converter.convert(planes.data(), n, out);
            done += n;
        }
        ASSERT_EQ(out.size(), c.outChannels);
        EXPECT_EQ(int64_t(out[0].size()), std::llround(c.frames * c.out / c.in));
        EXPECT_EQ(out[0], out.back());
        if (c.frames > 100) {
            size_t rise = std::find_if(out[0].begin(), out[0].end(), [](float v) { return v > 0.5f; }) - out[0].begin();
            EXPECT_NEAR(double(rise), (step - 0.5) * c.out / c.in, 1.5); // the edge lies between two input frames
            EXPECT_NEAR(out[0][out[0].size() / 2], 1.0f, 0.01f) << "unit gain";
        }
    }

    // A run that ends early is cut in proportion.
    av::RateConverter converter({ 44100, 1 }, { 48000, 1 });
    converter.begin(10000);
    std::vector<float> ones(5000, 1.0f);
    const float* plane = ones.data();
    std::vector<std::vector<float>> out;
    converter.convert(&plane, 5000, out);
    converter.finish(out);
    EXPECT_EQ(int64_t(out[0].size()), std::llround(5000 * 48000.0 / 44100));
}

// The platform stopping the engine: nothing renders, the player has no render
// time, and a start carries on.
TEST_F(Offline, InterruptionStopsTheEngineUntilStartedAgain)
{
    Recorder tap;
    std::atomic<bool> hold { false };
    Rig rig;
    auto file = av::AudioFile::openForReading(fileURL(ramp("ramp.wav", 1.0)));
    tap.onBlock = [&](size_t index) {
        while (index == 4 && !hold)
            std::this_thread::sleep_for(1ms);
    };
    tap.install(rig, 1000);
    rig.player->scheduleFile(file);
    rig.player->play();
    ASSERT_TRUE(waitUntil([&] { return tap.blocks() == 5; }));
    std::thread interruption([&] { rig.engine->simulateInterruption(); });
    ASSERT_TRUE(waitUntil([&] { return !rig.engine->isRunning(); }));
    hold = true;
    interruption.join();

    EXPECT_FALSE(rig.engine->isRunning());
    EXPECT_FALSE(rig.player->lastRenderTime());
    size_t blocks = tap.blocks();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(tap.blocks(), blocks);

    tap.setOnBlock([&](size_t index) {
        if (index == 20)
            rig.player->pause();
    });
    rig.engine->start();
    EXPECT_TRUE(rig.engine->isRunning());
    ASSERT_TRUE(waitUntil([&] { return !rig.player->isPlaying(); }));
    EXPECT_EQ(tap.blocks(), 21u);
}

// The session's preferred duration sets the render quantum of engines started
// afterwards; unknown names and bad durations are refused.
TEST_F(Offline, SessionSetsTheRenderQuantum)
{
    auto& session = av::AudioSession::shared();
    EXPECT_THROW(session.setCategory("Loud", av::AudioSession::ModeDefault, 0), foundation::Error);
    EXPECT_THROW(session.setCategory(av::AudioSession::CategoryPlayback, "Quiet", 0), foundation::Error);
    for (double bad : { 0.0, -1.0, double(NAN), double(INFINITY) })
        EXPECT_THROW(session.setPreferredIOBufferDuration(bad), foundation::Error) << bad;
    session.setCategory(av::AudioSession::CategoryPlayback, av::AudioSession::ModeDefault, 0);
    EXPECT_EQ(session.category(), "AVAudioSessionCategoryPlayback");

    double before = session.preferredIOBufferDuration();
    session.setPreferredIOBufferDuration(0.0058);
    EXPECT_EQ(session.renderQuantum(48000), 278u);
    Recorder tap;
    Rig rig;
    auto file = av::AudioFile::openForReading(fileURL(ramp("ramp.wav", 1.0)));
    std::vector<int64_t> renders;
    tap.onBlock = [&](size_t index) {
        renders.push_back(rig.player->lastRenderTime()->sampleTime);
        if (index == 9)
            rig.player->pause();
    };
    tap.install(rig, 1024);
    rig.player->scheduleFile(file);
    rig.player->play();
    ASSERT_TRUE(waitUntil([&] { return !rig.player->isPlaying(); }));
    session.setPreferredIOBufferDuration(before);
    for (int64_t render : renders)
        EXPECT_EQ(render % 278, 0);
    // Offline, the tap runs while the quantum that completed its block is the last render.
    EXPECT_EQ(renders[0], (1024 / 278) * 278);
}

TEST_F(Offline, GraphAndTapMisuseIsRefused)
{
    Rig rig;
    auto stray = av::PlayerNode::create();
    EXPECT_THROW(rig.engine->connect(stray, rig.mixer, { 48000, 2 }), foundation::Error) << "not attached";
    EXPECT_THROW(rig.engine->connect(rig.player, rig.mixer, { 0, 2 }), foundation::Error);
    EXPECT_THROW(rig.engine->connect(rig.player, rig.mixer, { 48000, 0 }), foundation::Error);
    EXPECT_THROW(rig.player->scheduleFile(nullptr), foundation::Error);
    auto other = av::AudioEngine::create();
    EXPECT_THROW(other->attach(rig.player), foundation::Error) << "attached elsewhere";
    EXPECT_THROW(rig.mixer->outputFormat(1), foundation::Error);
    EXPECT_THROW(rig.mixer->installTap(1, 1024, [](auto&, auto&) { }), foundation::Error);
    EXPECT_THROW(rig.mixer->installTap(0, 0, [](auto&, auto&) { }), foundation::Error);
    EXPECT_THROW(rig.mixer->installTap(0, av::MixerNode::MaxTapFrames + 1, [](auto&, auto&) { }), foundation::Error);
    rig.mixer->installTap(0, 1024, [](auto&, auto&) { });
    EXPECT_THROW(rig.mixer->installTap(0, 1024, [](auto&, auto&) { }), foundation::Error);
    rig.mixer->removeTap(0);
    rig.mixer->removeTap(0);

    EXPECT_EQ(rig.player->engine(), rig.engine);
    rig.engine->detach(rig.player);
    EXPECT_EQ(rig.player->engine(), nullptr);
    EXPECT_FALSE(rig.player->lastRenderTime());
}

// A tap removed (also from its own block) is never called again, and an
// engine whose last owner lets go inside a tap block goes away cleanly.
TEST_F(Offline, TapRemovalAndEngineReleaseFromTheTapThread)
{
    auto file = av::AudioFile::openForReading(fileURL(ramp("ramp.wav", 1.0)));
    {
        std::atomic<int> calls { 0 };
        Rig rig;
        rig.mixer->installTap(0, 512, [&](auto&, auto&) {
            if (++calls == 3)
                rig.mixer->removeTap(0);
        });
        rig.player->scheduleFile(file);
        rig.player->play();
        ASSERT_TRUE(waitUntil([&] { return calls >= 3; }));
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(calls, 3);
        rig.player->stop();
    }
    {
        auto rig = std::make_shared<Rig>();
        std::atomic<bool> released { false };
        rig->mixer->installTap(0, 512, [&, holder = std::make_shared<std::shared_ptr<Rig>>(rig)](auto&, auto&) mutable {
            if (*holder) {
                holder->reset(); // may be the last owner of the engine
                released = true;
            }
        });
        rig->player->scheduleFile(file);
        rig->player->play();
        std::weak_ptr<av::AudioEngine> engine = rig->engine;
        rig.reset();
        ASSERT_TRUE(waitUntil([&] { return released.load(); }));
        ASSERT_TRUE(waitUntil([&] { return engine.expired(); }));
    }
}

// The silent sink renders in real time: never ahead of the wall clock.
TEST(SilentOutput, IsPacedByTheClock)
{
    av::setOutputMode(av::OutputMode::Silent);
    auto file = av::AudioFile::openForReading(fileURL(ramp("ramp.wav", 1.0)));
    Recorder tap;
    auto start = std::chrono::steady_clock::now(); // the sink starts with the engine
    Rig rig;
    tap.install(rig, 480);
    rig.player->scheduleFile(file);
    rig.player->play();
    std::this_thread::sleep_for(200ms);
    auto rendered = rig.player->lastRenderTime();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(rendered);
    uint32_t quantum = av::AudioSession::shared().renderQuantum(48000);
    EXPECT_LE(rendered->sampleTime, elapsed * 48000 + quantum);
    EXPECT_GT(rendered->sampleTime, 0);
    rig.engine->stop();
    std::lock_guard lock(tap.mutex);
    // Real time may drop nothing either: what reached the tap is the file.
    for (size_t i = 0; i < std::min<size_t>(tap.left.size(), 48000); ++i) {
        if (tap.left[i] != 0.0f) {
            // Blocks before play are silence; from the first sound on, the ramp.
            for (size_t j = i; j < std::min<size_t>(tap.left.size(), 48000 + i); ++j)
                ASSERT_EQ(tap.left[j], rampAt(int64_t(j - i + 1))) << j;
            break;
        }
    }
}
