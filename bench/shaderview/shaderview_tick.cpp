// The shader view's 60 Hz frame update, with one observer as the hosting
// view has, and the smoothing it rebuilds on every call.

#include "ShaderView.h"

#include <benchmark/benchmark.h>

namespace {

void BM_Tick(benchmark::State& state)
{
    UniformsModel model;
    for (int i = 0; i < 64; ++i)
        model.spectrum[i] = float(i % 7) * 0.1f;
    model.pendingUniforms.varCumulativeFloat1 = 0.01f;
    int changes = 0;
    auto observer = model.objectWillChange().subscribe([&] { ++changes; });
    for (auto _ : state) {
        ShaderView::tick(model);
        benchmark::DoNotOptimize(model.uniforms.get());
    }
    benchmark::DoNotOptimize(changes);
}
BENCHMARK(BM_Tick);

void BM_GaussianSmooth(benchmark::State& state)
{
    FixedArray64<float> input { 0.0f };
    for (int i = 0; i < 64; ++i)
        input[i] = float(i % 5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(input);
        benchmark::DoNotOptimize(ShaderView::gaussianSmooth(input, 2, 1.0));
    }
}
BENCHMARK(BM_GaussianSmooth);

}
