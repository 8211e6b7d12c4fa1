/*
 * Exercises the shader stack end to end through the Metal-style API: compiling, drawing into
 * textures, reporting compile errors, caching, and containing shaders that misbehave. device() and
 * the queue inside drawFrame are function-local statics, so every test shares one device, one
 * queue and whatever the device remembers between tests, such as cached objects and remembered
 * faults. pipelineFor appends each fragment source to the fixed vertexText and builds a pipeline
 * from it. drawFrame then renders a four-vertex strip into a new texture and returns the texture
 * together with the command buffer's error. Some tests skip the device and drive CompilerProcess,
 * ShaderHost or inspectDisassembly directly.
 */
#include "gpu/ChildProcess.h"
#include "gpu/CommandQueue.h"
#include "gpu/CompilerProcess.h"
#include "gpu/Device.h"
#include "gpu/OffscreenView.h"
#include "gpu/ShaderHost.h"
#include "gpu/ShaderObjectCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <cstring>
#include <mutex>
#include <thread>

using namespace gpu;

namespace {

constexpr std::string_view vertexText =
    "#include <metal_stdlib>\n"
    "\n"
    "struct FragmentIn {\n"
    "    float4 position [[ position ]];\n"
    "};\n"
    "\n"
    "constant float2 pos[4] = { {-1,-1}, {1,-1}, {-1,1}, {1,1 } };\n"
    "\n"
    "vertex FragmentIn __vertex__(uint id [[ vertex_id ]]) {\n"
    "    FragmentIn out;\n"
    "    out.position = float4(pos[id], 0, 1);\n"
    "    return out;\n"
    "}";

// Built on the first call and then shared by all tests; the 2000 ms in the configuration is the
// one the endless-loop case has to wait out.
std::shared_ptr<Device> device()
{
    // Generous enough for a loaded machine; the endless loop case waits it out once.
    static auto d = Device::create({ std::chrono::milliseconds(2000), 0, {} });
    return d;
}

std::shared_ptr<RenderPipelineState> pipelineFor(const std::string& fragmentSource, const std::string& fragment = "mainImage")
{
    auto library = device()->makeLibrary(std::string(vertexText) + "\n" + fragmentSource);
    RenderPipelineDescriptor d;
    d.vertexFunction = library->makeFunction("__vertex__");
    d.fragmentFunction = library->makeFunction(fragment);
    d.colorAttachmentPixelFormat = PixelFormat::BGRA8Unorm;
    return device()->makeRenderPipelineState(d);
}

struct Frame {
    std::shared_ptr<Texture> texture;
    std::optional<foundation::Error> error;
};

// Each (index, bytes) pair becomes fragment bytes at that buffer index. The clear colour defaults
// to opaque blue, and the call waits for completion before it reads the buffer's error.
Frame drawFrame(const std::shared_ptr<RenderPipelineState>& pipeline, int width, int height, std::vector<std::pair<int, std::vector<uint8_t>>> buffers = {}, ClearColor clear = { 0, 0, 1, 1 })
{
    static auto queue = device()->makeCommandQueue();
    Frame f;
    f.texture = device()->makeTexture({ PixelFormat::BGRA8Unorm, width, height });
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = f.texture;
    pass.colorAttachments[0].clearColor = clear;
    auto buffer = queue->makeCommandBuffer();
    auto encoder = buffer->makeRenderCommandEncoder(pass);
    encoder->setRenderPipelineState(pipeline);
    for (auto& [index, bytes] : buffers)
        encoder->setFragmentBytes(bytes.data(), bytes.size(), index);
    encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
    buffer->commit();
    buffer->waitUntilCompleted();
    f.error = buffer->error();
    return f;
}

std::vector<uint8_t> ints(std::initializer_list<int32_t> values)
{
    // Copies each int32 into 4 bytes in host byte order; for example { 16, 16 } becomes 8 bytes,
    // which is the int2 that buffer 1 expects.
    std::vector<uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// Returns "compiled" when makeLibrary succeeds. Any thrown foundation::Error must be a compile
// failure in the library domain, and its description is returned. Unlike pipelineFor, no newline
// is inserted, so callers start their source with "\n".
std::string compileError(const std::string& fragmentSource)
{
    try {
        device()->makeLibrary(std::string(vertexText) + fragmentSource);
    } catch (const foundation::Error& e) {
        EXPECT_EQ(e.domain(), LibraryErrorDomain);
        EXPECT_EQ(e.code(), LibraryErrorCompileFailure);
        return e.localizedDescription();
    }
    return "compiled";
}

uint32_t argb(float r, float g, float b, float a)
{
    // Each channel is clamped to [0, 1], scaled by 255 and rounded by adding 0.5, then packed A,
    // R, G, B from the high byte down. For example, 0.5 becomes 127.5 + 0.5 = 128, which is 0x80.
    auto c = [](float v) { return uint32_t(int(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f)); };
    return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

}

// Every pixel is shaded exactly once with its centre as position, also on
// the strip's diagonal, and buffer 1 arrives as two integers.
TEST(GPU, DrawsEveryPixelWithItsPositionAndBuffers)
{
    // Red and green hold the pixel's integer x and y. Blue holds w + h from buffer 1. Alpha is 1
    // only if the fragment's position has .5 fractions, so a shifted sample or a second shading of
    // a pixel would change the expected word.
    auto pipeline = pipelineFor(
        "fragment float4 mainImage(constant int2& size [[buffer(1)]], FragmentIn in [[stage_in]]) {\n"
        "    float2 centre = fract(in.position.xy) * 2.0;\n" // 1.0 at pixel centres
        "    return float4(metal::floor(in.position.x) / 255.0, metal::floor(in.position.y) / 255.0, float(size.x + size.y) / 255.0, centre.x * centre.y);\n"
        "}\n");
    // 37 by 11 is odd and not square, so the diagonal shared by the strip's two triangles crosses
    // pixels at uneven places.
    for (auto [w, h] : { std::pair { 16, 16 }, std::pair { 37, 11 } }) {
        auto f = drawFrame(pipeline, w, h, { { 1, ints({ w, h }) } });
        ASSERT_FALSE(f.error) << f.error->localizedDescription();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(f.texture->pixel(x, y), 0xff000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t(w + h)) << x << "," << y;
        }
    }
}

TEST(GPU, SwizzlesMatricesAndTheClearColour)
{
    auto pipeline = pipelineFor(
        "using namespace metal;\n"
        "struct Palette { float3 base; };\n"
        "constant Palette palette = { float3(0.1, 0.2, 0.3) };\n"
        "static float4 tone(float4 c) { c.xy = c.yx; c.zw += float2(0.1, 0.1); return c; }\n"
        "fragment float4 mainImage() {\n"
        "    float4 c = tone(float4(palette.base, 0.4));\n" // 0.2 0.1 0.4 0.5
        "    float2x2 swap = float2x2(float2(0, 1), float2(1, 0));\n"
        "    c.xy = swap * c.xy;\n" // 0.1 0.2
        "    float3 s = c.rrr;\n"
        "    c.b = s.y + c.g;\n" // 0.3
        "    c.a = metal::precise::sin(0.0) + fast::cos(0.0) * 0.5 + any(c.xy > float2(5)) + length(float3(0, 3, 4)) - 5.0;\n"
        "    return c;\n"
        "}\n");
    auto f = drawFrame(pipeline, 4, 3);
    ASSERT_FALSE(f.error);
    // Pixel (3, 2) is the last one in a 4 by 3 target. The alpha line works out to 0 + 1 * 0.5 + 0
    // + 5 - 5 = 0.5.
    EXPECT_EQ(f.texture->pixel(3, 2), argb(0.1f, 0.2f, 0.1f + 0.2f, 0.5f));

    // A pass without draws only clears.
    auto queue = device()->makeCommandQueue();
    auto texture = device()->makeTexture({ PixelFormat::BGRA8Unorm, 2, 2 });
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = texture;
    pass.colorAttachments[0].clearColor = { 1, 0.5, 0, 1 };
    auto buffer = queue->makeCommandBuffer();
    // An encoder that ends with no draws still applies the pass's clear.
    buffer->makeRenderCommandEncoder(pass)->endEncoding();
    buffer->commit();
    buffer->waitUntilCompleted();
    // A clear of { 1, 0.5, 0, 1 } packs as alpha ff, red ff, green 0x80 and blue 00.
    EXPECT_EQ(texture->pixel(1, 1), 0xffff8000u);
}

TEST(GPU, CompileErrorsGiveLineAndColumnInTheCompleteSource)
{
    // The vertex text has 13 lines; this source starts on line 13, after its "}".
    std::string log = compileError(
        "\n"
        "fragment float4 mainImage() {\n"
        "    float a = 1.0 + 2.0 * missing;\n"
        "    return float4(a);\n"
        "}\n");
    EXPECT_EQ(log, "program_source:15:27: error: use of undeclared identifier 'missing'\n"
                   "    float a = 1.0 + 2.0 * missing;\n"
                   "                          ^\n");

    // Mistakes the header sees are reported without its own notes.
    log = compileError("\nfragment float4 mainImage() { float3 v = float3(1.0, 2.0); return float4(v, 1.0); }\n");
    EXPECT_NE(log.find("program_source:14:"), std::string::npos) << log;
    EXPECT_NE(log.find("error: "), std::string::npos) << log;
    EXPECT_EQ(log.find("metal_stdlib"), std::string::npos) << log;
    EXPECT_EQ(log.find("note:"), std::string::npos) << log;
}

TEST(GPU, PipelinesNeedBothFunctions)
{
    auto library = device()->makeLibrary(std::string(vertexText) + "\nfragment float4 other() { return float4(1.0); }\n");
    // Both functions are listed in source order, and "mainImage" is not among them.
    EXPECT_EQ(library->functionNames(), (std::vector<std::string> { "__vertex__", "other" }));
    RenderPipelineDescriptor d;
    d.vertexFunction = library->makeFunction("__vertex__");
    d.fragmentFunction = library->makeFunction("mainImage");
    d.colorAttachmentPixelFormat = PixelFormat::BGRA8Unorm;
    // Asking for a function the library lacks gives null rather than throwing; the error comes
    // when the pipeline is built.
    EXPECT_EQ(d.fragmentFunction, nullptr);
    try {
        device()->makeRenderPipelineState(d);
        FAIL() << "a pipeline without its fragment function was built";
    } catch (const foundation::Error& e) {
        EXPECT_EQ(e.domain(), RenderPipelineErrorDomain);
        EXPECT_NE(e.localizedDescription().find("fragment function is missing"), std::string::npos);
    }
    // A vertex function in the fragment slot is refused too.
    d.fragmentFunction = library->makeFunction("__vertex__");
    EXPECT_THROW(device()->makeRenderPipelineState(d), foundation::Error);
}

// Objects are loaded from the cache, so a cache directory that someone else
// owns (a planted one in a shared temporary directory) is refused.
TEST(GPU, TheCacheDirectoryMustBePrivate)
{
    // Only root can chown a directory to another user.
    if (getuid() != 0)
        GTEST_SKIP() << "needs to hand a directory to another user";
    auto dir = std::filesystem::temp_directory_path() / ("tessivane-foreign-cache-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Hands the directory to uid and gid 65534, so it is no longer owned by the user running the
    // test.
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    auto foreign = Device::create({ std::chrono::milliseconds(2000), 0, dir.string() });
    try {
        foreign->makeLibrary(std::string(vertexText));
        ADD_FAILURE() << "compiled into a foreign cache";
    } catch (const foundation::Error& e) {
        EXPECT_NE(e.localizedDescription().find("is not a private directory"), std::string::npos) << e.localizedDescription();
    }
    std::filesystem::remove_all(dir);
}

TEST(GPU, LibrariesComeFromTheCacheTheSecondTime)
{
    std::string source = std::string(vertexText) + "\nfragment float4 mainImage() { return float4(0.25); }\n";
    auto first = device()->makeLibrary(source);
    auto second = device()->makeLibrary(source);
    // Equal object paths show that the second library reuses the first one's compiled object.
    EXPECT_EQ(first->objectPath(), second->objectPath());
    // A failing source reports the same text from the cache.
    std::string bad = "\nfragment float4 mainImage() { return nope; }\n";
    // The second call gets the failure back from the cache, and its text must match the first
    // compile's.
    EXPECT_EQ(compileError(bad), compileError(bad));
}

// What a hostile or broken shader can do ends as an error; the app goes on.
TEST(GPU, ShadersStayContained)
{
    // A case either has a compileMessage and must fail to compile with that text, or it compiles
    // and its first frame must fail with the runtime error shown.
    struct Case {
        const char* name;
        const char* body; // placed before mainImage, which calls attack()
        const char* compileMessage; // expected in the compile error, or null
        CommandBufferError runtime; // when it compiles
    } cases[] = {
        { "system", "extern \"C\" int system(const char*);\nstatic void attack() { system(\"touch /tmp/tessivane-pwned\"); }\n", "undefined function 'system'", {} },
        { "weak system", "extern \"C\" int system(const char*) __attribute__((weak));\nstatic void attack() { if (system) system(\"id\"); }\n", "imports 'system'", {} },
        { "inline assembly", "static void attack() { asm volatile(\"syscall\"); }\n", "inline assembly is not supported", {} },
        // Spelt by the preprocessor, the assembly passes the source pass; the compiler refuses it.
        { "pasted assembly", "#define GLUE(a, b) a##b\nstatic void attack() { GLUE(__as, m__) volatile(\"syscall\"); }\n", "inline assembly ('asm') is not supported", {} },
        { "constructor", "__attribute__((constructor)) static void early() { *(volatile int*)(0x1000) = 1; }\nstatic void attack() { }\n", "constructors", {} },
        { "wild pointer", "static void attack() { *(volatile int*)(0x1000) = 1; }\n", nullptr, CommandBufferError::PageFault },
        { "endless loop", "static void attack() { volatile int spin = 0; while (true) spin = spin + 1; }\n", nullptr, CommandBufferError::Timeout },
        { "endless recursion", "static float deep(float x) { volatile float pad[32]; pad[0] = x; return deep(pad[0] + 1.0) * 2.0 + pad[1]; }\nstatic void attack() { deep(1.0); }\n", nullptr, CommandBufferError::PageFault },
    };
    // A plain green pipeline that must keep drawing after each hostile case has failed.
    auto good = pipelineFor("fragment float4 mainImage() { return float4(0, 1, 0, 1); }\n");
    for (auto& c : cases) {
        std::string source = std::string(c.body) + "fragment float4 mainImage() { attack(); return float4(1.0); }\n";
        if (c.compileMessage) {
            std::string log = compileError("\n" + source);
            EXPECT_NE(log.find(c.compileMessage), std::string::npos) << c.name << ": " << log;
            continue;
        }
        auto pipeline = pipelineFor(source);
        auto f = drawFrame(pipeline, 8, 8);
        ASSERT_TRUE(f.error) << c.name;
        EXPECT_EQ(f.error->domain(), CommandBufferErrorDomain) << c.name;
        EXPECT_EQ(f.error->code(), static_cast<long>(c.runtime)) << c.name << ": " << f.error->localizedDescription();
        // The fault is remembered: the next frames fail at once with it,
        // and no helper runs the shader again.
        for (int i = 0; i < 3; ++i) {
            auto again = drawFrame(pipeline, 8, 8);
            ASSERT_TRUE(again.error) << c.name;
            EXPECT_EQ(again.error->code(), f.error->code()) << c.name;
            EXPECT_EQ(again.error->localizedDescription(), f.error->localizedDescription()) << c.name;
            EXPECT_FALSE(pipeline->host().isRunning()) << c.name;
        }
        auto fine = drawFrame(good, 8, 8);
        EXPECT_FALSE(fine.error) << c.name;
        // 0xff00ff00 is opaque green, so the good pipeline still ran after the failed one.
        EXPECT_EQ(fine.texture->pixel(7, 7), 0xff00ff00u);
    }
}

// What the compiler sees after preprocessing is checked, however it was
// spelt: no file is read and no assembly gets through.
TEST(GPU, HostileSourcesAreRefusedAfterPreprocessing)
{
    // Each case is checked against only the first line of the log, which must name the refusal and
    // its line and column in the complete source.
    struct Case {
        const char* name;
        const char* source;
        const char* message; // the refusal, with its place in the complete source
    } cases[] = {
        { "assembly through a macro", "#define RUN asm\nstatic void attack() { RUN volatile(\"syscall\"); }\n",
            "program_source:15:24: error: inline assembly ('asm') is not supported in shaders" },
        { "assembly through token pasting", "#define GLUE(a, b) a##b\nstatic void attack() { GLUE(__as, m__)(\"nop\"); }\n",
            "program_source:15:24: error: inline assembly ('asm') is not supported in shaders" },
        { "digraph include", "%:include \"/etc/passwd\"\nstatic void attack() { }\n",
            "program_source:14:11: error: '#include' is not supported in shaders: a shader reads no file" },
        { "include after a raw string", "static const char text[] = R\"x(\" /* )x\";\n#include \"/etc/passwd\"\nstatic const char more[] = \"*/\";\nstatic void attack() { }\n",
            "program_source:15:10: error: '#include' is not supported in shaders: a shader reads no file" },
        { "include of the shader's own file", "%:include \"program_source\"\nstatic void attack() { }\n",
            "program_source:14:1: error: '#include' is not supported in shaders: a shader reads no file" },
        { "include_next", "%:include_next <passwd>\nstatic void attack() { }\n",
            "program_source:14:16: error: '#include_next' is not supported in shaders: a shader reads no file" },
        { "__has_include probe", "#define PROBE __has_include(\"/etc/passwd\")\n#if PROBE\n#endif\nstatic void attack() { }\n",
            "program_source:15:5: error: '__has_include' is not supported in shaders: a shader reads no file" },
        { "dependency pragma", "_Pragma(\"GCC dependency \\\"/etc/passwd\\\"\")\nstatic void attack() { }\n",
            "program_source:14:1: error: '#pragma GCC dependency' is not supported in shaders: a shader reads no file" },
        { ".incbin in a statement", "#define EMBED(path) __asm__(\".incbin \\\"\" path \"\\\"\")\nstatic void attack() { EMBED(\"/etc/passwd\"); }\n",
            "program_source:15:24: error: inline assembly ('asm') is not supported in shaders" },
        { ".incbin in a file-scope block", "#define EMBED(path) __asm__(\".pushsection .rodata\\n.incbin \\\"\" path \"\\\"\\n.popsection\")\nEMBED(\"/etc/passwd\");\nstatic void attack() { }\n",
            "program_source:15:1: error: file-scope assembly ('asm') is not supported in shaders" },
        { ".incbin in an assembler name", "#define NAMED(n) __asm__(n)\nextern \"C\" int secret NAMED(\"s\\n.incbin \\\"/etc/passwd\\\"\");\nstatic void attack() { (void)secret; }\n",
            "program_source:15:23: error: an assembler name ('asm') is not supported in shaders" },
    };
    for (auto& c : cases) {
        std::string log = compileError("\n" + std::string(c.source) + "fragment float4 mainImage() { attack(); return float4(1.0); }\n");
        EXPECT_EQ(log.substr(0, log.find('\n')), c.message) << c.name << ":\n" << log;
    }
}

// Past the source checks, the compiler process itself reads nothing outside
// its two directories: the assembler's .incbin of /etc/passwd fails there
// while the same of a file in its own directory works.
TEST(GPU, TheCompilerProcessReadsOnlyItsOwnDirectories)
{
    // The layout is root/toolchain as the readable directory and root/work/compile inside the work
    // directory. beside.txt sits in root, outside both.
    if (compilerExecutablePath().empty())
        GTEST_SKIP() << "this build has no resident compiler";
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("tessivane-confinement-" + std::to_string(getpid()));
    fs::path readable = root / "toolchain", work = root / "work", compile = work / "compile";
    fs::create_directories(readable);
    fs::create_directories(compile);
    std::ofstream(readable / "allowed.bin") << "ALLOWED-BYTES";
    std::ofstream(root / "beside.txt") << "BESIDE";

    CompilerProcess::Configuration config;
    config.serverPath = compilerExecutablePath();
    config.clangPath = fs::canonical(TESSIVANE_CLANGXX).string();
    config.readableDirectory = readable.string();
    config.workDirectory = work.string();
    // Source checks are off, so file-scope asm reaches the compiler and only the process's own
    // confinement decides what it can read.
    config.sourceChecks = false;
    CompilerProcess compiler(config);
    auto run = [&](const std::string& source, const std::string& inspect = {}) {
        std::ofstream(compile / "program_source", std::ios::trunc) << source;
        // Removing the previous object means a failed compile cannot leave earlier output for the
        // checks below.
        fs::remove(compile / "program.o");
        // The third argument names the object to inspect after compiling; empty inspects nothing.
        auto result = compiler.compile({ "-x", "c++", "-c", "program_source", "-o", "program.o" }, compile.string(), inspect, std::chrono::seconds(30));
        EXPECT_TRUE(result);
        return result.value_or(ProcessResult {});
    };
    auto embed = [&](const fs::path& file) {
        return run("asm(\".pushsection .rodata\\n.incbin \\\"" + file.string() + "\\\"\\n.popsection\");\n");
    };
    auto object = [&] {
        std::ifstream in(compile / "program.o", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };

    auto allowed = embed(readable / "allowed.bin");
    EXPECT_EQ(allowed.exitCode, 0) << allowed.output;
    EXPECT_NE(object().find("ALLOWED-BYTES"), std::string::npos);
    for (fs::path forbidden : { fs::path("/etc/passwd"), root / "beside.txt" }) {
        auto refused = embed(forbidden);
        // A refused read gives exit code 1. The error names the file and leaves no object.
        EXPECT_EQ(refused.exitCode, 1) << forbidden;
        EXPECT_NE(refused.output.find(forbidden.string()), std::string::npos) << refused.output;
        EXPECT_FALSE(fs::exists(compile / "program.o")) << forbidden;
    }
    // The compiled code is still inspected for system calls.
    auto syscall = run("extern \"C\" void f() { asm volatile(\"syscall\"); }\n", "program.o");
    // Exit code 2 is the inspection's verdict, distinct from code 1 for a failed compile.
    EXPECT_EQ(syscall.exitCode, 2);
    EXPECT_NE(syscall.output.find("system-call instruction ('syscall')"), std::string::npos) << syscall.output;
    fs::remove_all(root);
}

// The helper's memory is bounded: a shader whose data takes 3 GB fails
// with the limit's own fault, and so do its later frames.
TEST(GPU, AShaderBeyondTheMemoryLimitFaults)
{
    // 805306368 floats is the 3 GB array. The loop writes every 1024th element, so the data is
    // touched throughout and does not only reserve space.
    auto pipeline = pipelineFor(
        "static float big[805306368];\n"
        "fragment float4 mainImage(FragmentIn in [[stage_in]]) {\n"
        "    for (int i = 0; i < 805306368; i += 1024) big[i] = in.position.x;\n"
        "    return float4(big[int(in.position.x) * 1024]);\n"
        "}\n");
    // The second frame must fail the same way.
    for (int i = 0; i < 2; ++i) {
        auto f = drawFrame(pipeline, 8, 8);
        ASSERT_TRUE(f.error);
        EXPECT_EQ(f.error->code(), static_cast<long>(CommandBufferError::OutOfMemory)) << f.error->localizedDescription();
        // 1024 MB is the limit of the shared device that this message reports.
        EXPECT_NE(f.error->localizedDescription().find("The shader needs more memory than its limit of 1024 MB (GPU Out Of Memory Error)."), std::string::npos)
            << f.error->localizedDescription();
    }
}

// Compiles run on the caller's thread, often the main one: a source that
// keeps the compiler busy is stopped after a few seconds.
TEST(GPU, ACompileIsBoundedToAFewSeconds)
{
    // C(1) expands into 10 × 10 × 10 = 1000 constexpr variables, each running a 100000-step loop.
    // That gives about 10^8 evaluation steps, enough to pass the compiler's time limit.
    std::string log = compileError(
        "\nconstexpr int spin(int k) { int x = 0; for (int i = 0; i < 100000; ++i) x += i ^ k; return x; }\n"
        "#define V(n) constexpr int v##n = spin(n);\n"
        "#define A(n) V(n##0) V(n##1) V(n##2) V(n##3) V(n##4) V(n##5) V(n##6) V(n##7) V(n##8) V(n##9)\n"
        "#define B(n) A(n##0) A(n##1) A(n##2) A(n##3) A(n##4) A(n##5) A(n##6) A(n##7) A(n##8) A(n##9)\n"
        "#define C(n) B(n##0) B(n##1) B(n##2) B(n##3) B(n##4) B(n##5) B(n##6) B(n##7) B(n##8) B(n##9)\n"
        "C(1)\n"
        "fragment float4 mainImage() { return float4(1.0); }\n");
    // The timeout message has no line or column, only "program_source:".
    EXPECT_EQ(log, "program_source: error: compiling the shader took longer than the compiler's time limit of 6 seconds\n");
    // The compiler is started again for the next source.
    EXPECT_EQ(compileError("\nfragment float4 mainImage() { return float4(0.5); }\n"), "compiled");
}

TEST(GPU, DisassemblyCheckFindsSystemCalls)
{
    // mov, int3 and call are not system calls, so nothing is found.
    EXPECT_FALSE(inspectDisassembly("  10:\tmov    %eax,%ebx\n  12:\tint3\n  13:\tcall   20 <f>\n"));
    EXPECT_TRUE(inspectDisassembly("  10:\tsyscall\n"));
    // A syscall with a rex prefix and the int $0x80 form must be found too.
    EXPECT_TRUE(inspectDisassembly("  10:\trex syscall\n"));
    EXPECT_TRUE(inspectDisassembly("  10:\tint    $0x80\n"));
}

// The sandbox itself: an object that makes a system call the allow-list
// does not have is stopped, whatever got it past the inspection.
TEST(GPU, TheHelperRefusesForbiddenCalls)
{
    // Runs ShaderHost on the probe object without the compiler, so its system call is never
    // inspected and only the helper's allow-list stops it.
    ShaderHost::Configuration config;
    config.objectPath = TESSIVANE_SANDBOX_PROBE;
    config.vertexSymbol = "__tsv_vertex_probe";
    config.fragmentSymbol = "__tsv_fragment_probe";
    config.frameTimeLimit = std::chrono::milliseconds(2000);
    ShaderHost host(config);
    auto texture = Texture::create({ PixelFormat::BGRA8Unorm, 4, 4 });
    std::array<std::vector<uint8_t>, maxBufferBindings> buffers;
    auto error = host.draw({ texture, 0, 4, true, 0, &buffers });
    ASSERT_TRUE(error);
    // The helper being killed by its seccomp filter must be reported as NotPermitted, not as a
    // page fault or timeout.
    EXPECT_EQ(error->code(), static_cast<long>(CommandBufferError::NotPermitted)) << error->localizedDescription();
}

// Helpers are started from a thread that lives as long as the app, so one
// does not die with the queue thread that first drew with its pipeline.
TEST(GPU, APipelineOutlivesTheQueueThatFirstUsedIt)
{
    auto pipeline = pipelineFor("fragment float4 mainImage() { return float4(1.0); }\n");
    auto texture = device()->makeTexture({ PixelFormat::BGRA8Unorm, 4, 4 });
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = texture;
    auto drawOn = [&](const std::shared_ptr<CommandQueue>& queue) {
        auto buffer = queue->makeCommandBuffer();
        auto encoder = buffer->makeRenderCommandEncoder(pass);
        encoder->setRenderPipelineState(pipeline);
        encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
        encoder->endEncoding();
        buffer->commit();
        buffer->waitUntilCompleted();
        return buffer->error();
    };
    auto first = device()->makeCommandQueue();
    EXPECT_FALSE(drawOn(first));
    // Keeps the helper's process id from the first draw on the first queue.
    pid_t helper = pipeline->host().processId();
    first.reset();
    // Gives the first queue's thread time to end before the second draw.
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the queue's thread ends
    auto error = drawOn(device()->makeCommandQueue());
    EXPECT_FALSE(error) << error->localizedDescription();
    // The same pid shows that the helper survived the thread of the queue that started it.
    EXPECT_EQ(pipeline->host().processId(), helper);
    EXPECT_EQ(texture->pixel(0, 0), 0xffffffffu);
}

TEST(GPU, CompletedHandlersRunInOrderOnTheCompletionThread)
{
    auto pipeline = pipelineFor("fragment float4 mainImage() { return float4(1.0); }\n");
    auto queue = device()->makeCommandQueue();
    // The presented texture checked below is 20 wide, matching the second size given here.
    OffscreenView view(device(), { 10, 10 }, { 20, 10 });
    std::vector<int> order;
    std::mutex mutex;
    std::atomic<bool> offThread { true };
    auto testThread = std::this_thread::get_id();
    std::vector<std::shared_ptr<CommandBuffer>> buffers;
    for (int i = 0; i < 5; ++i) {
        auto buffer = queue->makeCommandBuffer();
        auto pass = view.currentRenderPassDescriptor();
        ASSERT_TRUE(pass);
        auto encoder = buffer->makeRenderCommandEncoder(*pass);
        encoder->setRenderPipelineState(pipeline);
        encoder->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
        encoder->endEncoding();
        buffer->presentDrawable(view.currentDrawable());
        // Each handler records its index under the mutex and clears offThread if it ever runs on
        // the test's thread.
        buffer->addCompletedHandler([&, i](CommandBuffer&) {
            std::lock_guard lock(mutex);
            order.push_back(i);
            offThread = offThread && std::this_thread::get_id() != testThread;
        });
        buffer->commit();
        buffers.push_back(buffer);
        view.draw(); // releases the frame's drawable
    }
    for (auto& b : buffers)
        b->waitUntilCompleted();
    // Handlers must run in commit order, 0 to 4.
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_TRUE(offThread);
    // Five presentations, one per committed buffer, must arrive within five seconds.
    EXPECT_TRUE(view.waitForPresentations(5, std::chrono::seconds(5))) << view.presentedCount();
    ASSERT_TRUE(view.lastPresentedTexture());
    EXPECT_EQ(view.lastPresentedTexture()->width(), 20);
    // (19, 9) is the last pixel of the 20 by 10 drawable; it is white because the shader returns
    // 1.0 everywhere.
    EXPECT_EQ(view.lastPresentedTexture()->pixel(19, 9), 0xffffffffu);
}
