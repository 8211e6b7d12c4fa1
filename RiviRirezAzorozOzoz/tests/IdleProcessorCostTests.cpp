// Processors left behind by "init" cost memory only: a thousand of them, each
// loaded, played a moment in real time and paused, hold no threads. The test
// prints how much memory they hold.

#include "AudioProcessor.h"
#include "AudioFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

size_t threadCount()
{
    size_t count = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

double residentMB()
{
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

template<typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}

TEST(IdleProcessors, AThousandHoldNoThreads)
{
    av::setOutputMode(av::OutputMode::Silent);
    AudioFixtures files;
    ASSERT_TRUE(files.tone("tone.wav", 48000, 2, 2));
    const std::string url = files.url("tone.wav");

    std::vector<std::shared_ptr<AudioProcessor>> processors;
    auto blocks = std::make_shared<std::atomic<int>>(0);
    auto initLoadPlayPause = [&] {
        // As the module does: a new processor on "init", then "load", "play"
        // and, once a block has been analysed, "pause".
        auto processor = AudioProcessor::create([blocks](auto&, auto&, auto&, float, double) { ++*blocks; });
        processor->loadFile(url);
        int before = *blocks;
        processor->startPlayback();
        bool played = eventually([&] { return *blocks > before; }, 10s);
        processor->player()->pause();
        processors.push_back(processor);
        return played;
    };

    // Warm up what the first processors set up once (decoders, the session).
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(initLoadPlayPause());
    ASSERT_TRUE(eventually([&] { static size_t last = 0; size_t now = threadCount(); bool settled = now == last; last = now; return settled; }, 5s));
    const size_t startThreads = threadCount();
    const double startMB = residentMB();


    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(initLoadPlayPause()) << i;

    // Paused engines park their threads a moment after the pause.
    EXPECT_TRUE(eventually([&] { return threadCount() <= startThreads + 4; }, 10s)) << threadCount() << " threads, " << startThreads << " at the start";
    double grownMB = residentMB() - startMB;

    std::printf("1000 idle processors: %zu threads (%zu at the start), resident memory grew by %.1f MB\n", threadCount(), startThreads, grownMB);

    // The taps keep the processors alive; take them away so they can go.
    for (auto& processor : processors) {
        processor->engine()->mainMixerNode()->removeTap(0);
        processor->engine()->stop();
    }
}
