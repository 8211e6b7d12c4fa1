// Timed command: a song played in real time through the audio processor
// (player, main mixer, tap, analysis, a counting callback) on the silent
// output, with a process spinning on every core, and how many of the
// output's renders were late.
//
//   audio_realtime_bench [SECONDS] [--no-hog]     (default 60 s, with the hog)

#include "AudioProcessor.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    double seconds = 60;
    bool hog = true;
    // Any argument other than --no-hog is taken as the number of seconds, and the last one wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-hog") == 0)
            hog = false;
        else
            seconds = std::atof(argv[i]);
    }
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessivane-realtime-bench";
    std::filesystem::create_directories(dir);
    // The file is 5 s longer than the run, so playback never ends early; 60 s gives "song-65.mp3",
    // and each length is made once and then reused.
    std::filesystem::path file = dir / ("song-" + std::to_string(int(seconds) + 5) + ".mp3");
    if (!std::filesystem::exists(file)) {
        std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                           "'aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*277*t)+0.1*sin(2*PI*330*t)+0.05*(random(0)-0.5):s=44100:d="
            + std::to_string(int(seconds) + 5) + "' -ac 2 -b:a 192k '" + file.string() + "'";
        if (std::system(make.c_str()) != 0)
            return 1;
    }

    std::vector<pid_t> hogs;
    if (hog) {
        // One spinning child for each hardware thread, and at least one when that count is
        // reported as 0.
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            pid_t pid = fork();
            // The child never leaves this loop; volatile keeps the loop from being optimized away,
            // and the child runs until it is killed below.
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            hogs.push_back(pid);
        }
    }

    // Set before the processor is created, so playback goes to the silent output.
    av::setOutputMode(av::OutputMode::Silent);
    std::atomic<uint64_t> blocks { 0 };
    auto processor = AudioProcessor::create([&](const std::vector<float>&, const std::vector<float>&, const std::vector<float>&, float, double) {
        blocks.fetch_add(1, std::memory_order_relaxed);
    });
    processor->loadFile(foundation::URL::fileURL(file.string()).absoluteString());
    // The output statistics are running totals, so the report uses the difference between these
    // two readings.
    auto before = av::outputStatistics();
    processor->startPlayback();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto after = av::outputStatistics();
    // The player time is read before the pause, while playback is still running.
    double played = processor->currentTime();
    processor->player()->pause();

    // Each hog is killed and reaped before the report, so no spinning process outlives the
    // benchmark.
    for (pid_t pid : hogs) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::printf("%.0f s of playback%s: %llu renders, %llu late, %llu short of decoded frames; %llu blocks analysed; player time %.2f s\n", seconds,
        hog ? " under a CPU hog on every core" : "", (unsigned long long)(after.renders - before.renders),
        (unsigned long long)(after.lateRenders - before.lateRenders), (unsigned long long)(after.starvedRenders - before.starvedRenders),
        (unsigned long long)blocks.load(), played);
    // The tap is removed before the engine stops.
    processor->engine()->mainMixerNode()->removeTap(0);
    processor->engine()->stop();
    return 0;
}
