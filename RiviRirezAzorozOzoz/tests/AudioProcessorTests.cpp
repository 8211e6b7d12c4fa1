// The processor against the real audio engine in offline mode: loading,
// playing, seeking, restarting after an interruption and the end-of-file pause.

#include "AudioProcessor.h"
#include "AudioFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Everything onData hands over, block by block. A test can hold the tap
// thread inside the callback to act while the player is known to be playing.
class Recorder {
public:
    struct Block {
        size_t rawCount;
        size_t bandCount;
        size_t frequencyCount;
        float loudness;
        double currentTime;
        bool playerWasPlaying;
    };

    AudioProcessor::OnData callback(const std::shared_ptr<Recorder>& self)
    {
        return [self](const std::vector<float>& raw, const std::vector<float>& bands, const std::vector<float>& frequencies,
                   float loudness, double currentTime) {
            std::unique_lock lock(self->m_mutex);
            auto player = self->m_player.lock();
            bool playing = player && player->isPlaying();
            self->m_blocks.push_back({ raw.size(), bands.size(), frequencies.size(), loudness, currentTime, playing });
            self->m_changed.notify_all();
            self->m_changed.wait(lock, [&] { return !self->m_hold; });
        };
    }

    void watch(const std::shared_ptr<av::PlayerNode>& player)
    {
        std::lock_guard lock(m_mutex);
        m_player = player;
    }

    // Holds the tap thread inside its callbacks until release().
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }

    bool waitForBlocks(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_blocks.size() >= count; });
    }

    std::vector<Block> blocks()
    {
        std::lock_guard lock(m_mutex);
        return m_blocks;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_blocks.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::weak_ptr<av::PlayerNode> m_player;
    std::vector<Block> m_blocks;
    bool m_hold { false };
};

template<typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}

class AudioProcessorTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        av::setOutputMode(av::OutputMode::Offline);
        s_files = std::make_unique<AudioFixtures>();
        ASSERT_TRUE(s_files->tone("tone44k.wav", 44100, 2, 3));
        ASSERT_TRUE(s_files->tone("tone48k.wav", 48000, 2, 10));
        s_files->text("text.mp3", "this is not audio\n");
    }

    static void TearDownTestSuite() { s_files.reset(); }

    void SetUp() override
    {
        recorder = std::make_shared<Recorder>();
        processor = AudioProcessor::create(recorder->callback(recorder));
        recorder->watch(processor->player());
    }

    void TearDown() override
    {
        // The tap keeps the processor alive; take it away so it can go.
        recorder->release();
        processor->engine()->mainMixerNode()->removeTap(0);
        processor->engine()->stop();
        processor.reset();
    }

    // A fresh processor and recorder: no block of the last case can come in.
    void renew()
    {
        TearDown();
        SetUp();
    }

    static std::string url(const char* name) { return s_files->url(name); }

    bool playerStops()
    {
        return eventually([&] { return !processor->player()->isPlaying(); });
    }

    static inline std::unique_ptr<AudioFixtures> s_files;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<AudioProcessor> processor;
};

TEST_F(AudioProcessorTest, FreshProcessor)
{
    EXPECT_EQ(processor->numBands(), 80);
    EXPECT_EQ(processor->bandingMethod(), "logarithmic");
    EXPECT_TRUE(processor->enableFFT());
    EXPECT_EQ(processor->currentTime(), 0);
    EXPECT_EQ(processor->metadata(), nullptr);
    EXPECT_EQ(processor->bufferSize(), 1024);
    EXPECT_TRUE(processor->engine()->isRunning());
    EXPECT_EQ(processor->player()->engine(), processor->engine());

    processor->startPlayback();
    EXPECT_FALSE(processor->player()->isPlaying());

    testing::internal::CaptureStdout();
    EXPECT_EQ(processor->seekTo(1), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: audio file not loaded (seek)\n");
    EXPECT_EQ(processor->currentTime(), 0);
}

TEST_F(AudioProcessorTest, PlaysFromZeroToTheEndAndPausesThere)
{
    processor->loadFile(url("tone44k.wav"));
    EXPECT_FALSE(processor->player()->isPlaying()); // loading never plays
    processor->startPlayback();
    // Read as the JavaScript thread reads it, while the tap thread writes it.
    double lastRead = 0;
    bool readsOnlyGrow = true;
    ASSERT_TRUE(eventually([&] {
        double now = processor->currentTime();
        readsOnlyGrow = readsOnlyGrow && now >= lastRead;
        lastRead = now;
        return !processor->player()->isPlaying();
    }));
    EXPECT_TRUE(readsOnlyGrow);

    auto blocks = recorder->blocks();
    // 3 s at the mixer's 48 kHz is about 141 blocks of 1024 frames.
    ASSERT_GE(blocks.size(), 130u);
    EXPECT_LT(blocks.front().currentTime, 0.1);
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_GE(blocks[i].currentTime, blocks[i - 1].currentTime) << i;
    for (const auto& b : blocks) {
        EXPECT_EQ(b.rawCount, 512u);
        EXPECT_EQ(b.bandCount, 80u);
        EXPECT_EQ(b.frequencyCount, 0u);
        EXPECT_GT(b.loudness, 0.3f); // a tone, not silence
    }
    // The callback of the last block still saw the player playing: the pause
    // comes after it, once the time reached the duration.
    EXPECT_GE(blocks.back().currentTime, 3.0);
    EXPECT_TRUE(blocks.back().playerWasPlaying);
    EXPECT_NEAR(processor->currentTime(), blocks.back().currentTime, 1e-9);

    // Playing again without a seek resumes and is paused again at once.
    recorder->clear();
    processor->startPlayback();
    ASSERT_TRUE(recorder->waitForBlocks(1));
    ASSERT_TRUE(playerStops());
    EXPECT_GE(recorder->blocks().front().currentTime, 3.0);
}

TEST_F(AudioProcessorTest, BandingSettingsApplyAtTheNextBlock)
{
    processor->setNumBands(16);
    processor->setBandingMethod("linear");
    processor->loadFile(url("tone44k.wav"));
    recorder->hold();
    processor->startPlayback();
    ASSERT_TRUE(recorder->waitForBlocks(1));
    processor->setBandingMethod("max");
    recorder->release();
    ASSERT_TRUE(playerStops());
    auto blocks = recorder->blocks();
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks.front().bandCount, 16u);
    EXPECT_EQ(blocks.front().frequencyCount, 16u);
    EXPECT_EQ(blocks.back().bandCount, 16u); // 512 / 16 = chunks of 32
    EXPECT_EQ(blocks.back().frequencyCount, 0u);
}

TEST_F(AudioProcessorTest, SeekWhilePausedArmsTheStartFrame)
{
    processor->loadFile(url("tone44k.wav"));
    EXPECT_EQ(processor->seekTo(1.0), 1.0);
    EXPECT_EQ(processor->currentTime(), 1.0);
    EXPECT_EQ(processor->startFrom(), 44100);
    EXPECT_FALSE(processor->player()->isPlaying());

    processor->startPlayback();
    EXPECT_EQ(processor->startFrom(), std::nullopt);
    ASSERT_TRUE(playerStops());
    auto blocks = recorder->blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_GE(blocks.front().currentTime, 1.0);
    EXPECT_LT(blocks.front().currentTime, 1.1);
    // 2 s of the file remain: about 94 blocks, not 141.
    EXPECT_LT(blocks.size(), 110u);
}

TEST_F(AudioProcessorTest, SeekWhilePlayingReschedulesAtOnce)
{
    processor->loadFile(url("tone44k.wav"));
    recorder->hold();
    processor->startPlayback();
    ASSERT_TRUE(recorder->waitForBlocks(1));

    testing::internal::CaptureStdout();
    EXPECT_EQ(processor->seekTo(2.5), 2.5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Seeking to: 2.5\n");
    EXPECT_EQ(processor->startFrom(), std::nullopt);
    EXPECT_EQ(processor->currentTimeOffset(), 2.5);
    EXPECT_TRUE(processor->player()->isPlaying());

    recorder->clear();
    recorder->release();
    ASSERT_TRUE(playerStops());
    auto blocks = recorder->blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_GE(blocks.back().currentTime, 3.0);
    EXPECT_LT(blocks.size(), 40u); // half a second is left, about 24 blocks
}

TEST_F(AudioProcessorTest, SeekBeyondTheEndPausesAtTheNextBlock)
{
    processor->loadFile(url("tone44k.wav"));
    EXPECT_EQ(processor->seekTo(7.0), 7.0);
    EXPECT_EQ(processor->startFrom(), 7 * 44100);
    processor->startPlayback();
    ASSERT_TRUE(playerStops());
    auto blocks = recorder->blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_GE(blocks.front().currentTime, 7.0);
}

TEST_F(AudioProcessorTest, SeekToANegativeTimePlaysFromTheStart)
{
    processor->loadFile(url("tone44k.wav"));
    EXPECT_EQ(processor->seekTo(-1.0), -1.0);
    EXPECT_EQ(processor->startFrom(), -44100);
    EXPECT_EQ(processor->currentTime(), -1.0);
    processor->startPlayback();
    ASSERT_TRUE(playerStops());
    auto blocks = recorder->blocks();
    ASSERT_FALSE(blocks.empty());
    // The whole file plays while the time counts on from -1.
    EXPECT_LT(blocks.front().currentTime, -0.9);
    EXPECT_GE(blocks.size(), 130u);
}

TEST_F(AudioProcessorTest, RefusedSeekTimesChangeNothing)
{
    processor->loadFile(url("tone44k.wav"));
    processor->seekTo(1.0);
    for (double seconds : { std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e300, -1e300 }) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(processor->seekTo(seconds), std::nullopt) << seconds;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(processor->currentTime(), 1.0);
        EXPECT_EQ(processor->startFrom(), 44100);
        EXPECT_EQ(processor->currentTimeOffset(), 1.0);
    }
}

TEST_F(AudioProcessorTest, RestartsTheEngineAfterAnInterruption)
{
    processor->loadFile(url("tone44k.wav"));
    processor->seekTo(2.0);
    processor->engine()->simulateInterruption();
    EXPECT_FALSE(processor->engine()->isRunning());

    testing::internal::CaptureStdout();
    processor->startPlayback();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "restarting engine...\n");
    EXPECT_TRUE(processor->engine()->isRunning());

    // Playback continues where it stood.
    ASSERT_TRUE(playerStops());
    auto blocks = recorder->blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_GE(blocks.front().currentTime, 2.0);
    EXPECT_LT(blocks.front().currentTime, 2.1);

    // A load after an interruption restarts too, and loads from the start.
    processor->engine()->simulateInterruption();
    testing::internal::CaptureStdout();
    processor->loadFile(url("tone44k.wav"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "restarting engine...\n");
    EXPECT_EQ(processor->currentTime(), 0);
    EXPECT_EQ(processor->startFrom(), std::nullopt);
    recorder->clear();
    processor->startPlayback();
    ASSERT_TRUE(recorder->waitForBlocks(1));
    EXPECT_LT(recorder->blocks().front().currentTime, 0.1);
}

TEST_F(AudioProcessorTest, SecondLoadWhilePlayingStopsAndLoadsFromTheStart)
{
    processor->loadFile(url("tone44k.wav"));
    recorder->hold();
    processor->startPlayback();
    ASSERT_TRUE(recorder->waitForBlocks(1));
    processor->loadFile(url("tone48k.wav"));
    EXPECT_FALSE(processor->player()->isPlaying());
    EXPECT_EQ(processor->currentTime(), 0);
    EXPECT_EQ(processor->metadata()->sampleRate, 48000);
    recorder->clear();
    recorder->release();

    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(recorder->blocks().size() <= 1); // at most the block already under way
    recorder->clear();
    processor->startPlayback();
    ASSERT_TRUE(recorder->waitForBlocks(1));
    EXPECT_LT(recorder->blocks().front().currentTime, 0.1);
}

TEST_F(AudioProcessorTest, FailedLoadKeepsThePreviousFile)
{
    processor->loadFile(url("tone44k.wav"));
    auto loaded = processor->metadata();
    processor->seekTo(1.0);
    for (const std::string& bad : { std::string("not a url"), url("missing.wav"), url("text.mp3"), AudioFixtures::fileURL(s_files->dir()),
             std::string("http://example.invalid/a.mp3") }) {
        EXPECT_THROW(processor->loadFile(bad), foundation::Error) << bad;
        // Nothing opened, so nothing of the playback changes.
        EXPECT_EQ(processor->currentTime(), 1.0) << bad;
        EXPECT_EQ(processor->startFrom(), 44100) << bad;
        EXPECT_EQ(processor->metadata(), loaded) << bad;
    }
    processor->startPlayback();
    ASSERT_TRUE(playerStops());
    auto blocks = recorder->blocks();
    ASSERT_GE(blocks.size(), 90u);
    EXPECT_GE(blocks.front().currentTime, 1.0);
}

// A load that fails while music plays: the music plays on and its time keeps
// following it.
TEST_F(AudioProcessorTest, FailedLoadWhilePlayingKeepsTheTime)
{
    processor->loadFile(url("tone48k.wav"));
    processor->seekTo(5.0);
    recorder->hold();
    processor->startPlayback();
    ASSERT_TRUE(recorder->waitForBlocks(1));
    EXPECT_THROW(processor->loadFile(url("missing.wav")), foundation::Error);
    EXPECT_GE(processor->currentTime(), 5.0);
    EXPECT_TRUE(processor->player()->isPlaying());
    recorder->clear();
    recorder->release();
    ASSERT_TRUE(recorder->waitForBlocks(5));
    for (const auto& block : recorder->blocks())
        EXPECT_GE(block.currentTime, 5.0);
    EXPECT_GE(processor->currentTime(), 5.0);
}

// A block whose analysis is under way when a load, a seek or a platform stop
// comes: it stores no time, sends no event and pauses nothing; the time is
// the new playback's from then on.
TEST_F(AudioProcessorTest, ABlockAnalysedAcrossAChangeLeavesNoTrace)
{
    using Point = AudioProcessor::AnalysisPoint;
    struct Case {
        const char* name;
        Point point;
    };
    for (auto [name, point] : { Case { "seek, settings taken", Point::Started }, Case { "seek, time read", Point::TimeRead } }) {
        SCOPED_TRACE(name);
        renew();
        processor->loadFile(url("tone48k.wav"));
        // Two seeks while playing: the second lands inside a block.
        auto started = std::make_shared<std::atomic<int>>(0);
        processor->setAnalysisHookForTesting([this, started, point = point](Point at) {
            int block = at == Point::Started ? (*started)++ : *started - 1;
            if (block == 1 && at == Point::Started)
                processor->seekTo(2.0);
            if (block == 4 && at == point)
                processor->seekTo(6.0);
        });
        processor->startPlayback();
        // Blocks 0, 2, 3 and 5 reach the callback.
        ASSERT_TRUE(recorder->waitForBlocks(4));
        processor->player()->pause();
        processor->setAnalysisHookForTesting({});
        EXPECT_GE(processor->currentTime(), 6.0);
        auto blocks = recorder->blocks();
        ASSERT_GE(blocks.size(), 4u);
        // Blocks 0, 2, 3 (and not 1 nor 4, which straddled the seeks), then
        // only times of the second seek.
        EXPECT_LT(blocks[0].currentTime, 0.1);
        EXPECT_GE(blocks[1].currentTime, 2.0);
        EXPECT_LT(blocks[2].currentTime, 2.1);
        for (size_t i = 3; i < blocks.size(); ++i)
            EXPECT_GE(blocks[i].currentTime, 6.0) << i;
    }

    // A load while a block is under way: the time is 0 and stays 0.
    renew();
    processor->loadFile(url("tone48k.wav"));
    processor->seekTo(4.0);
    auto started = std::make_shared<std::atomic<int>>(0);
    processor->setAnalysisHookForTesting([this, started](Point at) {
        if (at == Point::Started)
            ++*started;
        else if (*started == 3)
            processor->loadFile(url("tone44k.wav"));
    });
    processor->startPlayback();
    ASSERT_TRUE(playerStops());
    processor->setAnalysisHookForTesting({});
    EXPECT_EQ(processor->currentTime(), 0);
    // The two blocks before the load's, and none after.
    auto blocks = recorder->blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_GE(blocks[0].currentTime, 4.0);
    EXPECT_LT(blocks[1].currentTime, 4.1);
    EXPECT_EQ(processor->metadata()->sampleRate, 44100);
}

// The platform stops the engine while a block is analysed: a later start
// restarts the engine and goes on from where playback stood, not from 0.
TEST_F(AudioProcessorTest, RestartAfterAStopDuringABlockResumesWherePlaybackStood)
{
    using Point = AudioProcessor::AnalysisPoint;
    processor->loadFile(url("tone48k.wav"));
    processor->seekTo(3.0);
    auto started = std::make_shared<std::atomic<int>>(0);
    processor->setAnalysisHookForTesting([this, started](Point at) {
        if (at == Point::Started && (*started)++ == 10)
            processor->engine()->simulateInterruption();
    });
    processor->startPlayback();
    ASSERT_TRUE(eventually([&] { return !processor->engine()->isRunning() && *started > 10; }));
    processor->setAnalysisHookForTesting({});
    double stood = processor->currentTime();
    EXPECT_GT(stood, 3.1);

    testing::internal::CaptureStdout();
    recorder->clear();
    processor->startPlayback();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "restarting engine...\n");
    ASSERT_TRUE(recorder->waitForBlocks(1));
    EXPECT_GE(recorder->blocks().front().currentTime, stood);
    EXPECT_LT(recorder->blocks().front().currentTime, stood + 0.1);
}

TEST(AudioProcessorLifetime, TheTapKeepsTheProcessorAlive)
{
    av::setOutputMode(av::OutputMode::Offline);
    auto withTap = AudioProcessor::create({});
    std::weak_ptr<AudioProcessor> watched = withTap;
    auto engine = withTap->engine();
    withTap.reset();
    EXPECT_FALSE(watched.expired());
    engine->mainMixerNode()->removeTap(0);
    engine->stop();
    engine.reset();
    EXPECT_TRUE(eventually([&] { return watched.expired(); }));

    // Without the analysis at the last set-up no tap remains, and dropping
    // the processor releases it.
    auto withoutTap = AudioProcessor::create({});
    withoutTap->setEnableFFT(false);
    withoutTap->engine()->simulateInterruption();
    testing::internal::CaptureStdout();
    withoutTap->startPlayback();
    // The restart seeks to the current time, which without a file only says so.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "restarting engine...\nError: audio file not loaded (seek)\n");
    watched = withoutTap;
    withoutTap.reset();
    EXPECT_TRUE(eventually([&] { return watched.expired(); }));
}
