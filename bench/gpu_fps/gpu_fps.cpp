// Frames per second of corpus shaders on our GPU stand-in, drawn the way
// the llvmpipe side draws its GLSL twins (bench/glsl): one full-screen strip
// per frame, waiting for each frame to finish.
//
//   gpu_fps [--width W] [--height H] [--seconds S] [--threads N] [name ...]
//
// --threads: shading threads (0, the default, is one per core).
//
// Prints one line per shader:  metal <name> <fps> fps (<frames> frames, mean rgb r g b),
// the mean colour being that of the first frame, for comparison with llvmpipe.

#include "FrameInputs.h"

#include "gpu/CommandQueue.h"
#include "gpu/Device.h"
#include "gpu/RenderCommandEncoder.h"
#include "gpu/Texture.h"

#include "Renderer.h"
#include "Uniforms.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {


// Reads the whole file into a string and throws a runtime_error naming the path if it cannot be
// opened; main reports the error and returns 1.
std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts from Uniforms::defaults(), so any field that FrameInputs does not carry keeps its
// default. It then copies each input across, sets iResolution to the target size, and copies the
// 64 spectrum values one by one.
Uniforms toUniforms(const bench::FrameInputs& in, int width, int height)
{
    Uniforms u = Uniforms::defaults();
    u.iTime = in.iTime;
    u.iResolution = { float(width), float(height) };
    u.varFloat1 = in.varFloat1;
    u.varFloat2 = in.varFloat2;
    u.varFloat3 = in.varFloat3;
    u.color1 = { in.color1[0], in.color1[1], in.color1[2] };
    u.color2 = { in.color2[0], in.color2[1], in.color2[2] };
    u.color3 = { in.color3[0], in.color3[1], in.color3[2] };
    u.intensity1 = in.intensity1;
    u.intensity2 = in.intensity2;
    u.intensity3 = in.intensity3;
    u.bass = in.bass;
    u.cumulativeBass = in.cumulativeBass;
    u.moveToMusic = in.moveToMusic;
    for (size_t i = 0; i < 64; ++i)
        u.spectrum[i] = in.spectrum[i];
    return u;
}

struct Options {
    int width = 1024;
    int height = 768;
    double seconds = 3.0;
    unsigned threads = 0;
    std::vector<std::string> shaders;
};

// Accepts the same command line as the GLSL tool: a missing value, an unknown "--" word, a
// non-number or a size or time that is not positive throws. With no names given it falls back to
// the same three shaders.
Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error("missing value after " + a);
            return argv[++i];
        };
        if (a == "--width")
            o.width = std::stoi(value());
        else if (a == "--height")
            o.height = std::stoi(value());
        else if (a == "--seconds")
            o.seconds = std::stod(value());
        else if (a == "--threads")
            o.threads = unsigned(std::stoul(value()));
        else if (a.rfind("--", 0) == 0)
            throw std::runtime_error("unknown option " + a);
        else
            o.shaders.push_back(a);
    }
    if (o.width <= 0 || o.height <= 0 || o.seconds <= 0)
        throw std::runtime_error("sizes and time must be positive");
    if (o.shaders.empty())
        o.shaders = { "plasma", "spectrum_bars", "raymarch_shapes" };
    return o;
}

}

int main(int argc, char** argv)
{
    try {
        Options options = parse(argc, argv);
        gpu::DeviceDescriptor deviceDescriptor;
        // A value of 0 passes through unchanged, leaving the device to choose its own thread
        // count.
        deviceDescriptor.shaderThreads = options.threads;
        auto device = gpu::Device::create(deviceDescriptor);
        auto queue = device->makeCommandQueue();
        // One BGRA8 texture of the requested size is reused for every shader and every frame.
        auto texture = device->makeTexture({ gpu::PixelFormat::BGRA8Unorm, options.width, options.height });
        std::printf("device %s, %s threads\n", device->name().c_str(),
            options.threads ? std::to_string(options.threads).c_str() : "default");

        for (const std::string& name : options.shaders) {
            // The program text is the renderer's vertex source, then the uniforms declaration,
            // then the corpus file. The entry points "__vertex__" and "mainImage" must be defined
            // somewhere in that text.
            std::string source = std::string(rendererVertexSource) + std::string(uniformsDeclaration)
                + readFile(std::string(TESSIVANE_CORPUS_DIR) + "/" + name + ".metal");
            auto library = device->makeLibrary(source);
            gpu::RenderPipelineDescriptor descriptor;
            descriptor.vertexFunction = library->makeFunction("__vertex__");
            descriptor.fragmentFunction = library->makeFunction("mainImage");
            descriptor.colorAttachmentPixelFormat = gpu::PixelFormat::BGRA8Unorm;
            auto pipeline = device->makeRenderPipelineState(descriptor);

            gpu::RenderPassDescriptor pass;
            pass.colorAttachments[0].texture = texture;
            pass.colorAttachments[0].clearColor = { 0, 0, 0, 1 };
            // Width and height go to fragment buffer index 1 as two int32 values, next to the
            // uniforms at index 0.
            const int32_t size[2] = { options.width, options.height };

            bench::FrameInputGenerator inputs;
            auto drawFrame = [&] {
                Uniforms uniforms = toUniforms(inputs.next(), options.width, options.height);
                auto commands = queue->makeCommandBuffer();
                auto encoder = commands->makeRenderCommandEncoder(pass);
                encoder->setRenderPipelineState(pipeline);
                encoder->setFragmentBytes(&uniforms, uniformsStride, 0);
                encoder->setFragmentBytes(size, sizeof size, 1);
                encoder->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
                encoder->endEncoding();
                commands->commit();
                // Waiting for each command buffer means a frame is finished before the next one
                // starts, as glFinish does on the llvmpipe side. An error reported after
                // completion is thrown with the shader's name.
                commands->waitUntilCompleted();
                if (auto error = commands->error())
                    throw std::runtime_error(name + ": frame failed: " + error->localizedDescription());
            };
            for (int i = 0; i < 3; ++i)
                drawFrame(); // the helper process starts and loads the shader

            using Clock = std::chrono::steady_clock;
            auto start = Clock::now();
            int frames = 0;
            double elapsed = 0;
            do {
                drawFrame();
                ++frames;
                elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            } while (elapsed < options.seconds || frames < 5);

            // The picture of one fixed frame, to compare with the other side.
            inputs = bench::FrameInputGenerator();
            drawFrame();
            // Holds the pixels of the fixed frame just drawn, 4 bytes per pixel.
            std::vector<uint8_t> pixels = texture->bytes();
            double mean[3] = { 0, 0, 0 };
            for (size_t p = 0; p < pixels.size(); p += 4)
                for (int c = 0; c < 3; ++c)
                    mean[c] += pixels[p + 2 - size_t(c)]; // stored B, G, R
            const double count = double(pixels.size() / 4);
            // Uses the same format as the GLSL tool apart from the "metal" prefix, so the two
            // outputs can be compared line by line.
            std::printf("metal %s %.2f fps (%d frames, mean rgb %.1f %.1f %.1f)\n", name.c_str(), frames / elapsed,
                frames, mean[0] / count, mean[1] / count, mean[2] / count);
            std::fflush(stdout);
        }
        return 0;
    } catch (const foundation::Error& e) {
        // foundation::Error is caught before std::exception and reported through its localized
        // description.
        std::fprintf(stderr, "gpu_fps: %s\n", e.localizedDescription().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gpu_fps: %s\n", e.what());
        return 1;
    }
}
