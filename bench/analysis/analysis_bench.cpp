// Cost of analysing one 1024-frame block (loudness, spectrum, 80 bands) per
// banding method, against the transform plus magnitudes alone.
//
//   analysis_bench [--benchmark_repetitions=N]

#include "AudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// 1024 samples at 48 kHz of three sines, at 110, 1375 and 9000 Hz, with falling amplitudes.
std::vector<float> musicLikeBlock()
{
    std::vector<float> x(1024);
    for (size_t i = 0; i < x.size(); ++i) {
        double t = double(i) / 48000.0;
        x[i] = float(0.4 * std::sin(2 * M_PI * 110 * t) + 0.2 * std::sin(2 * M_PI * 1375 * t) + 0.05 * std::sin(2 * M_PI * 9000 * t));
    }
    return x;
}

void TransformAndMagnitudes(benchmark::State& state)
{
    auto setup = dsp::DFTSetup::create(1024, dsp::DFTDirection::Forward);
    auto block = musicLikeBlock();
    // im stays zero because the input is real; 512 magnitudes are half of the 1024 bins.
    std::vector<float> re(1024), im(1024, 0.0f), outRe(1024), outIm(1024), magnitudes(512);
    for (auto _ : state) {
        // re is refilled on every pass, so each timed pass starts from the same input.
        std::copy(block.begin(), block.end(), re.begin());
        setup->execute(re.data(), im.data(), outRe.data(), outIm.data());
        dsp::complexMagnitudes(outRe.data(), outIm.data(), magnitudes.data(), 512);
        // Keeps the magnitudes in use so the timed work is not removed.
        benchmark::DoNotOptimize(magnitudes.data());
    }
}
BENCHMARK(TransformAndMagnitudes);

void AnalyseBlock(benchmark::State& state, const char* method)
{
    auto setup = dsp::DFTSetup::create(1024, dsp::DFTDirection::Forward);
    auto block = musicLikeBlock();
    for (auto _ : state) {
        // The whole per-block analysis is timed: loudness, spectrum and 80 bands with the chosen
        // method.
        float loudness = AudioProcessor::blockLoudness(block.data(), block.size());
        auto magnitudes = AudioProcessor::computeFFT(block.data(), block.size(), *setup);
        auto bands = AudioProcessor::computeBands(magnitudes, method, 80, 22050);
        benchmark::DoNotOptimize(loudness);
        benchmark::DoNotOptimize(bands.magnitudes.data());
    }
}
// Each capture passes its method string to computeBands and is reported under its own name.
BENCHMARK_CAPTURE(AnalyseBlock, logarithmic, "logarithmic");
BENCHMARK_CAPTURE(AnalyseBlock, linear, "linear");
BENCHMARK_CAPTURE(AnalyseBlock, avg, "avg");
BENCHMARK_CAPTURE(AnalyseBlock, min, "min");
BENCHMARK_CAPTURE(AnalyseBlock, max, "max");

}
