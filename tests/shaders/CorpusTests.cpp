// Every shader of the corpus compiles as a complete source (vertex stage,
// uniform declaration, application source), draws a picture with real
// structure in it, and reacts to the music.

#include "gpu/CommandQueue.h"
#include "gpu/Device.h"
#include "gpu/RenderCommandEncoder.h"
#include "gpu/ShaderABI.h"
#include "gpu/ShaderCompiler.h"
#include "gpu/Texture.h"

#include "Renderer.h"
#include "Uniforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The image is 128 by 96, or 12288 pixels; draw and loudUniforms both use this size.
constexpr int kWidth = 128;
constexpr int kHeight = 96;

// Each .metal stem in the corpus directory becomes one test parameter; the list is sorted so test
// order and names stay the same from run to run.
std::vector<std::string> corpusNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(TESSIVANE_CORPUS_DIR)) {
        if (entry.path().extension() == ".metal")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string readCorpusFile(const std::string& name)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream file(fs::path(TESSIVANE_CORPUS_DIR) / (name + ".metal"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A loud moment of a song: a falling spectrum with a kick in the lows and
// a tone in the mids; the record's derived values as the view computes them.
Uniforms loudUniforms()
{
    // Fields not set below keep their default values.
    Uniforms u = Uniforms::defaults();
    u.iTime = 2.75f;
    u.iResolution = { float(kWidth), float(kHeight) };
    u.varFloat1 = 0.3f;
    u.varFloat2 = 0.5f;
    u.varFloat3 = 0.7f;
    u.varCumulativeFloat1 = 1.5f;
    u.varCumulativeFloat2 = 2.0f;
    u.varCumulativeFloat3 = 0.7f;
    u.color1 = { 0.9f, 0.3f, 0.2f };
    u.color2 = { 0.2f, 0.8f, 0.4f };
    u.color3 = { 0.2f, 0.4f, 1.0f };
    u.intensity1 = u.intensity2 = u.intensity3 = 0.8f;
    // Bin 0 is 4 + 3 for the kick + about 0 for the tone, which is 7. Bin 24 is about 0.72 + 2 =
    // 2.72, the tone's peak. From bin 10 on, the +3 is gone.
    for (int i = 0; i < 64; ++i) {
        float tone = 2.0f * std::exp(-std::pow((float(i) - 24.0f) / 3.0f, 2.0f));
        u.spectrum[size_t(i)] = 4.0f * std::exp(-float(i) / 14.0f) + (i < 10 ? 3.0f : 0.0f) + tone;
    }
    // bass is the mean of the first 14 bins, about 4.76 with these values, so cumulativeBass comes
    // to about 190.
    float sum = 0;
    for (int i = 0; i < 14; ++i)
        sum += u.spectrum[size_t(i)];
    u.bass = sum / 14.0f;
    u.cumulativeBass = 40.0f * u.bass;
    return u;
}

// The same moment with the music stopped before it began.
Uniforms silentUniforms()
{
    // Only the three music fields are zeroed; time, colours and the var floats stay as they are,
    // so any difference between the two pictures comes from the music alone.
    Uniforms u = loudUniforms();
    u.spectrum = FixedArray64<float>(0.0f);
    u.bass = 0;
    u.cumulativeBass = 0;
    return u;
}

// The raw texture bytes, four per pixel, in B, G, R, A order.
struct Image {
    std::vector<uint8_t> bgra;

    size_t pixelCount() const { return bgra.size() / 4; }
    // Blue lands in the low byte and alpha in the high byte; callers mask off alpha with 0xFFFFFF.
    uint32_t packed(size_t i) const
    {
        return uint32_t(bgra[i * 4]) | uint32_t(bgra[i * 4 + 1]) << 8 | uint32_t(bgra[i * 4 + 2]) << 16
            | uint32_t(bgra[i * 4 + 3]) << 24;
    }
};

class CorpusShader : public testing::TestWithParam<std::string> {
protected:
    // One device and one queue serve every corpus parameter; they are made once for the suite and
    // released at its teardown.
    static void SetUpTestSuite()
    {
        s_device = gpu::createSystemDefaultDevice();
        s_queue = s_device->makeCommandQueue();
    }
    static void TearDownTestSuite()
    {
        s_queue.reset();
        s_device.reset();
    }

    std::shared_ptr<gpu::RenderPipelineState> build(const std::string& applicationSource)
    {
        // The application source comes last, so it can use the Uniforms type declared before it.
        std::string complete = std::string(rendererVertexSource) + std::string(uniformsDeclaration) + applicationSource;
        auto library = s_device->makeLibrary(complete);
        gpu::RenderPipelineDescriptor descriptor;
        descriptor.vertexFunction = library->makeFunction("__vertex__");
        descriptor.fragmentFunction = library->makeFunction("mainImage");
        descriptor.colorAttachmentPixelFormat = gpu::PixelFormat::BGRA8Unorm;
        return s_device->makeRenderPipelineState(descriptor);
    }

    // Each call renders into a new texture and waits for the frame to finish before it reads the
    // bytes. A GPU error adds a failure but still returns the bytes.
    Image draw(const std::shared_ptr<gpu::RenderPipelineState>& pipeline, const Uniforms& uniforms)
    {
        auto texture = s_device->makeTexture({ gpu::PixelFormat::BGRA8Unorm, kWidth, kHeight });
        // A clear colour no shader writes, so untouched pixels would show.
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = texture;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        // Alpha is 0 here, so a pixel left unwritten fails the opaque check in the test.
        pass.colorAttachments[0].clearColor = { 1.0, 0.0, 1.0, 0.0 };

        auto commands = s_queue->makeCommandBuffer();
        auto encoder = commands->makeRenderCommandEncoder(pass);
        encoder->setRenderPipelineState(pipeline);
        // Slots 0 and 1 are the same slots that compareLanePaths fills with the uniforms and the
        // size.
        encoder->setFragmentBytes(&uniforms, uniformsStride, 0);
        const int32_t size[2] = { kWidth, kHeight };
        encoder->setFragmentBytes(size, sizeof size, 1);
        encoder->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
        encoder->endEncoding();
        commands->commit();
        commands->waitUntilCompleted();
        if (auto error = commands->error())
            ADD_FAILURE() << "frame failed: " << error->localizedDescription();
        return Image { texture->bytes() };
    }

    static void dumpIfAsked(const std::string& name, const Image& image)
    {
        // When the variable is unset or empty, nothing is written.
        const char* dir = std::getenv("TESSIVANE_CORPUS_DUMP");
        if (!dir || !*dir)
            return;
        std::ofstream out(fs::path(dir) / (name + ".ppm"), std::ios::binary);
        // Binary PPM holds RGB, so each pixel's bytes are written back to front and alpha is
        // dropped.
        out << "P6\n" << kWidth << ' ' << kHeight << "\n255\n";
        for (size_t i = 0; i < image.pixelCount(); ++i)
            out.put(char(image.bgra[i * 4 + 2])).put(char(image.bgra[i * 4 + 1])).put(char(image.bgra[i * 4]));
    }

    static inline std::shared_ptr<gpu::Device> s_device;
    static inline std::shared_ptr<gpu::CommandQueue> s_queue;
};

TEST_P(CorpusShader, CompilesAndDrawsAnAudioReactivePicture)
{
    const std::string name = GetParam();
    std::shared_ptr<gpu::RenderPipelineState> pipeline;
    try {
        pipeline = build(readCorpusFile(name));
    } catch (const foundation::Error& error) {
        // FAIL returns from the test, so draw never runs with a null pipeline.
        FAIL() << name << " does not build:\n" << error.localizedDescription();
    }

    Image loud = draw(pipeline, loudUniforms());
    dumpIfAsked(name, loud);

    // Every pixel is written, opaque, and the picture has structure: many
    // colours, not a flat fill or a few broken values.
    std::set<uint32_t> colours;
    double luminanceSum = 0, luminanceSquares = 0;
    size_t transparent = 0;
    for (size_t i = 0; i < loud.pixelCount(); ++i) {
        // Alpha is masked off, so colours are counted by their RGB bytes only.
        colours.insert(loud.packed(i) & 0xFFFFFFu);
        transparent += loud.bgra[i * 4 + 3] != 255;
        // The weights are applied to the B, G and R bytes in that order.
        double l = 0.0722 * loud.bgra[i * 4] + 0.7152 * loud.bgra[i * 4 + 1] + 0.2126 * loud.bgra[i * 4 + 2];
        luminanceSum += l;
        luminanceSquares += l * l;
    }
    const double n = double(loud.pixelCount());
    const double mean = luminanceSum / n;
    // The variance is E[l²] minus the square of the mean; it is clamped at zero because rounding
    // can push it slightly negative on a flat picture.
    const double deviation = std::sqrt(std::max(0.0, luminanceSquares / n - mean * mean));
    EXPECT_EQ(transparent, 0u) << name << ": pixels left unwritten or not opaque";
    EXPECT_GE(colours.size(), 64u) << name << ": too few distinct colours";
    EXPECT_GT(deviation, 4.0) << name << ": nearly flat picture (mean luminance " << mean << ")";
    EXPECT_GT(mean, 4.0) << name << ": nearly black picture";

    // Audio-reactive: silencing the music changes a visible part of the picture.
    Image silent = draw(pipeline, silentUniforms());
    size_t changed = 0;
    for (size_t i = 0; i < loud.pixelCount(); ++i) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(loud.bgra[i * 4 + size_t(c)]) - int(silent.bgra[i * 4 + size_t(c)])));
        changed += d > 8;
    }
    // 0.02 of 12288 pixels means that at least 246 pixels must change by more than 8.
    EXPECT_GT(double(changed) / n, 0.02) << name << ": the picture hardly reacts to the music";
}

// Both paths of a fragment "mainImage", drawn by their probe entries into
// unpacked colours. Rows are cut at a different place each, so groups of
// lanes start at every offset and end short.
struct PathComparison {
    // True only when the object exports the lane probe; when it does not, the comparison stops
    // early and beyond stays 0.
    bool lanesTaken = false;
    int beyond = 0; // channels that differ by more than the tolerance
    double worst = 0;
    int worstX = 0, worstY = 0;
};

PathComparison compareLanePaths(const std::string& applicationSource, double tolerance)
{
    // A single compiler serves every call in the process.
    static gpu::ShaderCompiler compiler({});
    std::string complete = std::string(rendererVertexSource) + std::string(uniformsDeclaration) + applicationSource;
    auto library = compiler.compile(complete, true);
    // RTLD_LOCAL keeps this object's probe symbols out of symbol resolution for objects loaded
    // later, since every shader exports the same names.
    void* object = dlopen(library->objectPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    // EXPECT rather than ASSERT, so the function can still return its result, with lanesTaken
    // false.
    EXPECT_NE(object, nullptr) << dlerror();
    PathComparison result;
    if (!object)
        return result;
    using Probe = void (*)(const gpu::abi::Span*, float*);
    auto scalar = reinterpret_cast<Probe>(dlsym(object, "__tsv_probe_mainImage"));
    auto lanes = reinterpret_cast<Probe>(dlsym(object, "__tsv_probe_lanes_mainImage"));
    EXPECT_NE(scalar, nullptr);
    // A missing lane probe is only recorded here; each caller decides whether that was expected.
    result.lanesTaken = lanes != nullptr;
    if (!scalar || !lanes) {
        dlclose(object);
        return result;
    }
    // Neither size is a multiple of eight, so the end of each row falls short of a full group.
    constexpr int width = 53, height = 29;
    Uniforms uniforms = loudUniforms();
    uniforms.iResolution = { float(width), float(height) };
    const int32_t size[2] = { width, height };
    // Every buffer slot reads zeros unless it is set; slots 0 and 1 get the uniforms and the size,
    // as in draw.
    alignas(16) static const char zeros[gpu::abi::maxBufferBytes] = {};
    const void* buffers[gpu::abi::maxBuffers];
    for (auto& b : buffers)
        b = zeros;
    buffers[0] = &uniforms;
    buffers[1] = size;
    // Each span writes at offset x0 * 4, so the two spans of a row fill a and b completely before
    // they are compared.
    std::vector<float> a(size_t(width) * 4), b(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        // Row 0 has cut 0, so its first span is skipped and one span covers 0 to 53. Row 1 has cut
        // 7, giving spans 0 to 7 and 7 to 53; the second holds 46 pixels, five groups of eight
        // with six left over. Since 7 and 53 share no factor, the 29 rows get 29 different cuts.
        int cut = (y * 7) % width;
        for (auto [x0, x1] : { std::pair { 0, cut }, std::pair { cut, width } }) {
            if (x0 == x1)
                continue;
            gpu::abi::Span span { buffers, nullptr, y, x0, x1, 0.25f, 0.0f };
            scalar(&span, a.data() + x0 * 4);
            lanes(&span, b.data() + x0 * 4);
        }
        for (int i = 0; i < width * 4; ++i) {
            double d = std::fabs(double(a[size_t(i)]) - double(b[size_t(i)]));
            // Written as a negation so that a NaN difference counts as beyond the tolerance.
            if (!(d <= tolerance))
                ++result.beyond;
            if (!(d <= result.worst)) {
                result.worst = d;
                // The channel index divided by four gives the pixel's column.
                result.worstX = i / 4;
                result.worstY = y;
            }
        }
    }
    dlclose(object);
    return result;
}

// The eight-pixel entry gives the one-pixel entry's colours, before they are packed.
TEST_P(CorpusShader, LanePathMatchesScalarPath)
{
    const std::string name = GetParam();
    // Fast math lets the compiler round vector and scalar code differently
    // (fused and reordered operations); these shaders carry such one-unit
    // differences far: marching, hashing by large factors, sharp edges.
    static const std::map<std::string, double> looser = {
        { "kaleidoscope", 1e-4 }, { "raymarch_shapes", 2e-4 }, { "ripples", 1e-4 }, { "simplex_flow", 1e-4 },
        { "spectrum_bars", 1e-4 }, { "truchet", 2e-4 }, { "voronoi", 2e-2 },
    };
    // Shaders not in the table use 1e-5.
    const double tolerance = looser.count(name) ? looser.at(name) : 1e-5;
    PathComparison c = compareLanePaths(readCorpusFile(name), tolerance);
    // The lane path takes the whole corpus.
    ASSERT_TRUE(c.lanesTaken) << name << " fell back to the scalar path";
    EXPECT_EQ(c.beyond, 0) << name << ": " << c.beyond << " channels differ by more than " << tolerance << "; the most, " << c.worst
                           << ", at pixel (" << c.worstX << ", " << c.worstY << ")";
}

// Control flow that differs per pixel, each form in a small shader whose
// lanes take different paths; `lanes` false: the rewrite must leave it to
// the scalar path.
TEST(LanePath, ControlFlowPerPixel)
{
    // The entry opens mainImage and sets x, y, ix and iy from the pixel position; each case body
    // completes the function and closes its brace.
    const std::string head = "using namespace metal;\n";
    const std::string entry = "fragment float4 mainImage(FragmentIn in [[stage_in]], constant Uniforms& u [[buffer(0)]]) {\n"
                              "    float x = in.position.x; float y = in.position.y; int ix = int(x); int iy = int(y);\n";
    struct Case {
        const char* name;
        std::string body;
        // Defaults to true; only the sincos case sets it false, expecting the rewrite to leave
        // that shader to the scalar path.
        bool lanes = true;
    } cases[] = {
        { "continue and break", "float s = 0; for (int i = 0; i < 20; ++i) { if ((i + ix) % 3 == 0) continue; s += float(i); if (s > y) break; }\n"
                                "return float4(s / 200.0, 0, 0, 1); }" },
        { "early return in a loop", "for (int i = 0; i < 40; ++i) { if (i * 3 > ix + iy) return float4(float(i) / 40.0, 1, 0, 1); }\n"
                                    "return float4(0, 0, 1, 1); }" },
        { "early return in a function", "}" },
        { "while and do", "int n = ix; int steps = 0; while (n > 1) { n = (n % 2 == 0) ? n / 2 : 3 * n + 1; ++steps; }\n"
                          "int k = 0; do { k += 2; } while (k < iy % 7);\n"
                          "return float4(float(steps) / 100.0, float(k) / 8.0, 0, 1); }" },
        { "integer division by zero", "int d = ix % 5 - 2; int q = d == 0 ? 0 : 17 / d; int r = iy / max(ix % 3, 1);\n"
                                      "return float4(float(q) / 20.0 + 0.5, float(r) / 30.0, 0, 1); }" },
        { "nested loops and swizzles", "float3 c = float3(0); for (int i = 0; i < 3; ++i) for (int j = 0; j < ix % 4; ++j) { c.xz += float2(0.1, 0.05 * float(i)); if (c.x > y / 40.0) break; }\n"
                                       "c.yx = c.xy; return float4(c, 1); }" },
        { "per-pixel index into uniforms", "float level = u.spectrum[ix % 64]; bool loud = level > 2.0; return float4(level / 8.0, loud ? 1.0 : 0.0, select(0.2, 0.7, x > y), 1); }" },
        { "output parameters", "float c; float s = sincos(x * 0.1, c); return float4(s, c, 0, 1); }", false },
    };
    // A helper with returns that depend on the pixel, called from a loop.
    cases[2].body = "float total = 0; for (int i = 0; i < 5; ++i) total += shade(x + float(i), y); return float4(total / 5.0, 0, 0, 1); }";
    // The helper is put in front of every case so that all of them compile, but only the case at
    // index 2 calls it. Its result depends on how x compares with y and on int(x) % 4, and its
    // loop ends only once x passes 10.
    const std::string helper = "static float shade(float x, float y) { if (x > y) return 0.25; if (int(x) % 4 == 1) { for (;;) { if (x > 10.0) return 0.5; x += 3.0; } } return 1.0; }\n";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PathComparison r = compareLanePaths(head + helper + entry + c.body, 1e-5);
        // When a case expects no lane path, beyond is still checked, but it stays 0 because the
        // comparison returns early.
        EXPECT_EQ(r.lanesTaken, c.lanes);
        EXPECT_EQ(r.beyond, 0) << "the most, " << r.worst << ", at pixel (" << r.worstX << ", " << r.worstY << ")";
    }
}

// Each corpus name becomes its test's name suffix.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusShader, testing::ValuesIn(corpusNames()),
    [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}
