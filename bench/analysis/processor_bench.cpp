// Timed command: a 4-minute mp3 through the audio processor in offline mode
// (player, mixer, tap, analysis, callback) against a plain ffmpeg decode of
// the same file, and the time to open it as metadata.
//
//   processor_bench [file.mp3]     (without a file, one is generated)

#include "AudioProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns the middle element, or the upper of the two middle elements for an even count: of 10
// values it returns the sixth smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessivane-processor-bench";
    std::filesystem::create_directories(dir);
    // Without an argument the generated file is made only when it is absent, so later runs reuse
    // it.
    std::filesystem::path file = argc > 1 ? std::filesystem::path(argv[1]) : dir / "song.mp3";
    if (argc <= 1 && !std::filesystem::exists(file)) {
        // Four minutes of a chord with a little noise, 44.1 kHz stereo, 192 kb/s.
        std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                           "'aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*277*t)+0.1*sin(2*PI*330*t)+0.05*(random(0)-0.5):s=44100:d=240' "
                           "-ac 2 -b:a 192k '" + file.string() + "'";
        if (std::system(make.c_str()) != 0)
            return 1;
    }
    // The processor and metadata are given an absolute file URL string.
    std::string url = foundation::URL::fileURL(std::filesystem::absolute(file).string()).absoluteString();

    std::vector<double> decodes;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        // Decoding to a null output measures ffmpeg's decode alone; any failure ends the run with
        // 1.
        std::string decode = "ffmpeg -nostdin -loglevel error -i '" + file.string() + "' -f null -";
        if (std::system(decode.c_str()) != 0)
            return 1;
        decodes.push_back(secondsSince(start));
    }

    std::vector<double> opens;
    for (int i = 0; i < 10; ++i) {
        auto start = Clock::now();
        // Each pass opens the file once and keeps only the time it took.
        AudioMetadata metadata(url);
        opens.push_back(secondsSince(start));
    }

    // Set before any processor is created, so every run plays offline.
    av::setOutputMode(av::OutputMode::Offline);
    std::vector<double> renders;
    std::atomic<long> blocks { 0 };
    for (int i = 0; i < 3; ++i) {
        // The callback counts blocks across all three runs; the total is printed at the end.
        auto processor = AudioProcessor::create([&](const std::vector<float>&, const std::vector<float>&,
                                                    const std::vector<float>&, float, double) { ++blocks; });
        processor->loadFile(url);
        auto start = Clock::now();
        processor->startPlayback();
        // Polled every 200 µs until the player stops, so each time can be up to one poll late.
        while (processor->player()->isPlaying())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        renders.push_back(secondsSince(start));
        // The tap is removed and the engine stopped after every run, so the next processor starts
        // alone.
        processor->engine()->mainMixerNode()->removeTap(0);
        processor->engine()->stop();
    }

    AudioMetadata metadata(url);
    double decode = median(decodes), render = median(renders);
    std::printf("file: %s, %.1f s, %u Hz, %u channels\n", file.string().c_str(), metadata.duration,
        unsigned(metadata.sampleRate), metadata.channelCount);
    std::printf("ffmpeg decode to null:        %.3f s (median of 3)\n", decode);
    std::printf("processor offline play:       %.3f s (median of 3, %ld blocks analysed in all)\n", render, blocks.load());
    // Above 1 means the processor beat the plain decode: a decode of 2 s against a play of 4 s
    // prints 0.50.
    std::printf("speed relative to ffmpeg:     %.2f\n", decode / render);
    std::printf("open as metadata:             %.2f ms (median of 10)\n", median(opens) * 1000);
    return 0;
}
