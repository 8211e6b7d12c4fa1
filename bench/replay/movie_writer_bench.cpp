// The recorder's encoder alone: one full-screen picture (780x1688, BGRA,
// a moving plasma-like pattern) converted to YUV and encoded to H.264, and
// one frame's worth of sound (1,600 frames at 48 kHz) to AAC. Wall time:
// the H.264 encoder's own threads do part of the work.

#include "replay/MovieWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Width = 780, Height = 1688;

std::vector<std::vector<uint8_t>> makePictures(int count)
{
    std::vector<std::vector<uint8_t>> pictures(count, std::vector<uint8_t>(size_t(Width) * Height * 4));
    for (int f = 0; f < count; ++f) {
        auto& p = pictures[f];
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                float v = std::sin(x * 0.013f + f * 0.2f) + std::sin(y * 0.011f - f * 0.13f) + std::sin((x + y) * 0.007f + f * 0.05f);
                uint8_t* px = &p[(size_t(y) * Width + x) * 4];
                px[0] = uint8_t(127.5f + 127.5f * std::sin(v));
                px[1] = uint8_t(127.5f + 127.5f * std::sin(v + 2));
                px[2] = uint8_t(127.5f + 127.5f * std::sin(v + 4));
                px[3] = 255;
            }
    }
    return pictures;
}

void BM_EncodeScreenFrame(benchmark::State& state)
{
    static auto pictures = makePictures(30);
    std::string path = "/tmp/movie_writer_bench-" + std::to_string(getpid()) + ".mov";
    replay::MovieWriter writer({ path, Width, Height, 30, 48000 });
    std::vector<float> left(1600), right(1600);
    int64_t index = 0;
    for (auto _ : state) {
        auto& picture = pictures[index % pictures.size()];
        writer.addVideoFrame(picture.data(), Width, Height, size_t(Width) * 4, index);
        for (int i = 0; i < 1600; ++i)
            left[i] = right[i] = 0.1f * std::sin(float(index * 1600 + i) * 0.05f);
        writer.addAudio(left.data(), right.data(), left.size());
        ++index;
    }
    writer.finish(index);
    std::remove(path.c_str());
}
BENCHMARK(BM_EncodeScreenFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}

BENCHMARK_MAIN();
