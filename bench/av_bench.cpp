// Audio file and engine figures: open latency, decode throughput, random
// reads, and offline playback through player, mixer and tap, on 4-minute
// files; peak memory while playing a 60-minute file; the time to refuse a
// 2 GB file that is no audio.
//
//   build-*/bin/av_bench [--benchmark_filter=...]

#include "Fixtures.h"

#include "av/RateConverter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

// Music-like material: a chord with some noise, 44.1 kHz stereo.
std::string song(const std::string& extension, const std::vector<std::string>& codec, int seconds = 240)
{
    std::vector<std::string> args {
        "-f", "lavfi", "-i",
        "aevalsrc=exprs=0.2*sin(2*PI*220*t)+0.15*sin(2*PI*277*t)+0.1*sin(2*PI*330*t)|0.2*sin(2*PI*221*t)+0.15*sin(2*PI*330*t):s=44100:d=" + std::to_string(seconds),
        "-f", "lavfi", "-i", "anoisesrc=c=pink:a=0.05:r=44100:d=" + std::to_string(seconds),
        "-filter_complex", "amix=inputs=2:normalize=0",
        "-ac", "2",
    };
    args.insert(args.end(), codec.begin(), codec.end());
    return avtest::makeFile("song-" + std::to_string(seconds) + "." + extension, args);
}

std::string songFor(int64_t format)
{
    switch (format) {
    case 0: return song("mp3", { "-c:a", "libmp3lame", "-b:a", "192k" });
    case 1: return song("m4a", { "-c:a", "aac", "-b:a", "192k" });
    case 2: return song("ogg", { "-c:a", "libvorbis", "-q:a", "5" });
    case 3: return song("flac", {});
    default: return song("wav", {});
    }
}

const char* formatName(int64_t format)
{
    static const char* names[] = { "mp3", "m4a", "ogg", "flac", "wav" };
    return names[format];
}

void BM_Open(benchmark::State& state)
{
    auto url = avtest::fileURL(songFor(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(av::AudioFile::openForReading(url)->length());
    state.SetLabel(formatName(state.range(0)));
}
BENCHMARK(BM_Open)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// 2 GB (sparse) that is no audio, or 10 s of mp3 followed by zeros up to
// 2 GB: the time until the first is refused and the second is open.
void BM_OpenLarge(benchmark::State& state)
{
    bool audioFirst = state.range(0) == 1;
    std::string path = avtest::scratchDirectory() + (audioFirst ? "/junk-after.mp3" : "/zeros.mp3");
    if (!std::filesystem::exists(path)) {
        if (audioFirst)
            std::filesystem::copy_file(song("mp3", { "-c:a", "libmp3lame", "-b:a", "192k" }, 10), path);
        else
            avtest::writeBytes("zeros.mp3", "");
        std::filesystem::resize_file(path, std::uintmax_t(2) << 30);
    }
    auto url = avtest::fileURL(path);
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(av::AudioFile::openForReading(url)->length());
        } catch (const foundation::Error&) {
        }
    }
    state.SetLabel(audioFirst ? "10 s of mp3, then zeros" : "zeros");
}
BENCHMARK(BM_OpenLarge)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodeWhole(benchmark::State& state)
{
    auto file = av::AudioFile::openForReading(avtest::fileURL(songFor(state.range(0))));
    av::PCMBuffer buffer(file->processingFormat(), 4096);
    for (auto _ : state) {
        for (int64_t at = 0; at < file->length(); at += 4096)
            benchmark::DoNotOptimize(file->read(buffer, at, 4096));
    }
    state.SetItemsProcessed(state.iterations() * file->length());
    state.SetLabel(std::string(formatName(state.range(0))) + ", items = frames");
}
BENCHMARK(BM_DecodeWhole)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The reference: the ffmpeg tool decoding the same file to nothing.
void BM_ToolDecode(benchmark::State& state)
{
    std::string path = songFor(state.range(0));
    std::vector<std::string> args { "ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-" };
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot run ffmpeg");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    state.SetLabel(formatName(state.range(0)));
}
BENCHMARK(BM_ToolDecode)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A read of 1024 frames somewhere else each time: a seek, preroll and decode.
void BM_RandomRead(benchmark::State& state)
{
    auto file = av::AudioFile::openForReading(avtest::fileURL(songFor(state.range(0))));
    av::PCMBuffer buffer(file->processingFormat(), 1024);
    std::mt19937 random(1);
    std::uniform_int_distribution<int64_t> position(0, file->length() - 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(file->read(buffer, position(random), 1024));
    state.SetLabel(formatName(state.range(0)));
}
BENCHMARK(BM_RandomRead)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The whole file through player (44.1 to 48 kHz), mixer and a 1024-frame tap,
// offline: as fast as the engine renders with every block handed over.
void playOffline(const std::string& path, int64_t& blocks)
{
    auto engine = av::AudioEngine::create();
    auto mixer = engine->mainMixerNode();
    engine->start();
    auto player = av::PlayerNode::create();
    engine->attach(player);
    engine->connect(player, mixer, mixer->outputFormat(0));
    auto file = av::AudioFile::openForReading(avtest::fileURL(path));
    int64_t end = av::RateConverter::outputFrames(file->length(), file->processingFormat().sampleRate, 48000);
    std::atomic<bool> done { false };
    std::atomic<int64_t> count { 0 };
    mixer->installTap(0, 1024, [&](const std::shared_ptr<av::PCMBuffer>&, const av::AudioTime& when) {
        ++count;
        if (when.sampleTime + 1024 >= end) {
            player->pause();
            done = true;
        }
    });
    player->scheduleFile(file);
    player->play();
    while (!done)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    mixer->removeTap(0);
    engine->stop();
    blocks = count;
}

void BM_PlayOffline(benchmark::State& state)
{
    av::setOutputMode(av::OutputMode::Offline);
    std::string path = songFor(state.range(0));
    int64_t blocks = 0;
    for (auto _ : state)
        playOffline(path, blocks);
    state.counters["blocks"] = double(blocks);
    state.SetLabel(formatName(state.range(0)));
}
BENCHMARK(BM_PlayOffline)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

long maxResidentKB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Streaming: playing a 60-minute mp3 keeps the decoded audio bounded. The
// counter is the growth of the peak resident size over the whole run.
void BM_PlayHourLong(benchmark::State& state)
{
    av::setOutputMode(av::OutputMode::Offline);
    std::string path = song("mp3", { "-c:a", "libmp3lame", "-b:a", "128k" }, 3600);
    long before = maxResidentKB();
    int64_t blocks = 0;
    for (auto _ : state)
        playOffline(path, blocks);
    state.counters["peak_rss_growth_MB"] = double(maxResidentKB() - before) / 1024.0;
    state.counters["blocks"] = double(blocks);
}
BENCHMARK(BM_PlayHourLong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}

BENCHMARK_MAIN();
