// gpu_latency: how long a typical shader takes to compile with a warm
// precompiled header and from the cache, and what one frame's trip to the
// shader helper process costs.
//
//   gpu_latency [--benchmark_filter=...]

#include "gpu/CommandQueue.h"
#include "gpu/Device.h"
#include "gpu/ShaderHost.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

// A fixed vertex stage and a typical audio-reactive fragment: helpers, a
// loop, swizzles, a matrix, reads of the uniform record.
const std::string typicalShader = R"(#include <metal_stdlib>

struct FragmentIn {
    float4 position [[ position ]];
};

constant float2 pos[4] = { {-1,-1}, {1,-1}, {-1,1}, {1,1 } };

vertex FragmentIn __vertex__(uint id [[ vertex_id ]]) {
    FragmentIn out;
    out.position = float4(pos[id], 0, 1);
    return out;
}struct Uniforms {
    float   iTime;
    float2  iResolution;
    float   varFloat1;
    float3 color1;
    float spectrum[64];
};
using namespace metal;

static float3 palette(float t, float3 a, float3 b) {
    return a + b * cos(6.28318 * (float3(1.0, 1.0, 1.0) * t + float3(0.0, 0.33, 0.67)));
}

static float2x2 rotate(float a) {
    float c = cos(a), s = sin(a);
    return float2x2(c, s, -s, c);
}

fragment float4 mainImage(FragmentIn in [[stage_in]], constant Uniforms &u [[buffer(0)]], constant int2 &size [[buffer(1)]]) {
    float2 uv = (in.position.xy - 0.5 * float2(size)) / float(size.y);
    uv = rotate(u.iTime * 0.1) * uv;
    float v = 0.0;
    for (int i = 0; i < 4; ++i) {
        float fi = float(i);
        v += sin(uv.x * (3.0 + fi) + u.iTime * (1.0 + 0.3 * fi)) + cos(uv.y * (2.0 + fi) - u.iTime);
    }
    int band = clamp(int((uv.x + 1.0) * 32.0), 0, 63);
    float3 c = palette(v * 0.25 + u.spectrum[band] * 0.1, float3(0.5), u.color1 + 0.5);
    c.rg *= 0.8 + 0.2 * u.varFloat1;
    return float4(c, 1.0);
}
)";

// Returns the same per-process temporary directory on every call. The static lambda creates it
// only on the first call, so all benchmarks and the cleanup in main see one path. Putting the pid
// in the name keeps two runs at the same time from sharing or deleting each other's cache.
std::string benchCacheDirectory()
{
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("tessivane-gpu-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

std::shared_ptr<gpu::Device> device()
{
    // One device is shared by all benchmarks and built on the first call, outside any timing loop.
    // Compiling typicalShader here warms the precompiled header. It also leaves this exact text in
    // the cache, which CompileFromCache and TypicalFrame1024x768 rely on.
    static auto d = [] {
        auto dev = gpu::Device::create({ std::chrono::milliseconds(5000), 0, benchCacheDirectory() });
        dev->makeLibrary(typicalShader); // builds the precompiled header once
        return dev;
    }();
    return d;
}

// Every iteration is a new text (a counter in a comment), so nothing comes
// from the cache.
void CompileWarmHeader(benchmark::State& state)
{
    auto d = device();
    // The counter is static, so it keeps counting across repeated runs of this benchmark within
    // the process. No text is ever compiled twice.
    static long n = 0;
    for (auto _ : state) {
        // The appended comment changes only the source text and not the shader. Successive
        // iterations compile, for example, "... // variant 4321.0" and then "... // variant
        // 4321.1".
        auto library = d->makeLibrary(typicalShader + "// variant " + std::to_string(getpid()) + "." + std::to_string(n++) + "\n");
        benchmark::DoNotOptimize(library);
    }
}
// Iterations(20) runs exactly 20 full compiles instead of letting the library choose a count from
// the measured time.
BENCHMARK(CompileWarmHeader)->Unit(benchmark::kMillisecond)->Iterations(20);

void CompileFromCache(benchmark::State& state)
{
    auto d = device();
    for (auto _ : state) {
        // This is byte for byte the text compiled in device(), so each iteration measures the
        // cache path rather than a compile.
        auto library = d->makeLibrary(typicalShader);
        benchmark::DoNotOptimize(library);
    }
}
BENCHMARK(CompileFromCache)->Unit(benchmark::kMillisecond);

// Adds a fragment "flat" that reads no inputs and returns constant grey. Paired with __vertex__,
// it gives a pipeline that needs no bound buffers, so the shader's own cost hardly enters the
// frame measurements.
std::shared_ptr<gpu::RenderPipelineState> trivialPipeline()
{
    auto library = device()->makeLibrary(typicalShader + "\nfragment float4 flat() { return float4(0.5); }\n");
    gpu::RenderPipelineDescriptor pd;
    pd.vertexFunction = library->makeFunction("__vertex__");
    pd.fragmentFunction = library->makeFunction("flat");
    // Matches the BGRA8Unorm textures that FrameHop and HelperRoundTrip render into.
    pd.colorAttachmentPixelFormat = gpu::PixelFormat::BGRA8Unorm;
    return device()->makeRenderPipelineState(pd);
}

// One 1x1 frame through the whole path: command buffer, executor, helper,
// completion handler. What is left is the hop itself.
void FrameHop(benchmark::State& state)
{
    // The setup above the loop is not timed. Only the encode, commit and wait of each frame is.
    auto pipeline = trivialPipeline();
    auto queue = device()->makeCommandQueue();
    auto texture = device()->makeTexture({ gpu::PixelFormat::BGRA8Unorm, 1, 1 });
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = texture;
    for (auto _ : state) {
        auto buffer = queue->makeCommandBuffer();
        auto encoder = buffer->makeRenderCommandEncoder(pass);
        encoder->setRenderPipelineState(pipeline);
        // A strip of 4 vertices, ids 0 to 3, picks the four corners in pos[] of the vertex stage.
        // It makes two triangles that cover the texture.
        encoder->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
        encoder->endEncoding();
        buffer->commit();
        // Waiting inside the loop makes each iteration one complete round trip. Without the wait,
        // the loop would measure how fast buffers can be queued.
        buffer->waitUntilCompleted();
        // SkipWithError stops the benchmark loop and reports the error text in place of a time.
        if (buffer->error())
            state.SkipWithError(buffer->error()->localizedDescription().c_str());
    }
}
BENCHMARK(FrameHop)->Unit(benchmark::kMicrosecond);

// The helper round trip alone, from the executor's side.
void HelperRoundTrip(benchmark::State& state)
{
    auto pipeline = trivialPipeline();
    auto texture = device()->makeTexture({ gpu::PixelFormat::BGRA8Unorm, 1, 1 });
    // One byte vector for each binding slot. Slot 0 (384 bytes) and slot 1 (8 bytes, two int32)
    // are sized like the uniform record and the int2 size that TypicalFrame1024x768 binds at
    // indices 0 and 1.
    std::array<std::vector<uint8_t>, gpu::maxBufferBindings> buffers;
    buffers[0].resize(384);
    buffers[1].resize(8);
    for (auto _ : state) {
        // Calls draw on the pipeline's host directly, with no command buffer or queue in between.
        // A returned error skips the run.
        if (auto error = pipeline->host().draw({ texture, 0, 4, true, 0, &buffers }))
            state.SkipWithError(error->localizedDescription().c_str());
    }
}
BENCHMARK(HelperRoundTrip)->Unit(benchmark::kMicrosecond);

// A whole 1024x768 frame of the typical shader, for scale.
void TypicalFrame1024x768(benchmark::State& state)
{
    // Same text as the warm-up compile, so the library comes from the cache.
    auto library = device()->makeLibrary(typicalShader);
    gpu::RenderPipelineDescriptor pd;
    pd.vertexFunction = library->makeFunction("__vertex__");
    pd.fragmentFunction = library->makeFunction("mainImage");
    pd.colorAttachmentPixelFormat = gpu::PixelFormat::BGRA8Unorm;
    auto pipeline = device()->makeRenderPipelineState(pd);
    auto queue = device()->makeCommandQueue();
    auto texture = device()->makeTexture({ gpu::PixelFormat::BGRA8Unorm, 1024, 768 });
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = texture;
    // Zero-filled record for Uniforms. Only its first 4 bytes, iTime, change per frame. color1,
    // varFloat1 and spectrum read as zero.
    std::vector<uint8_t> uniforms(384);
    int32_t size[2] = { 1024, 768 };
    float time = 0;
    for (auto _ : state) {
        // iTime is the record's first field. Iteration k writes k/60 before the increment, so the
        // third iteration writes 2/60, about 0.033.
        std::memcpy(uniforms.data(), &time, 4);
        time += 1.0f / 60.0f;
        auto buffer = queue->makeCommandBuffer();
        auto encoder = buffer->makeRenderCommandEncoder(pass);
        encoder->setRenderPipelineState(pipeline);
        encoder->setFragmentBytes(uniforms.data(), uniforms.size(), 0);
        // Bound at index 1 to match the shader's size parameter. uv is therefore divided by 768.
        encoder->setFragmentBytes(size, sizeof size, 1);
        encoder->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
        encoder->endEncoding();
        buffer->commit();
        buffer->waitUntilCompleted();
    }
}
BENCHMARK(TypicalFrame1024x768)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The error_code overload keeps a failed removal from throwing at exit. If no benchmark ran,
    // benchCacheDirectory() creates the directory here and it is removed at once.
    std::error_code ec;
    std::filesystem::remove_all(benchCacheDirectory(), ec);
}
