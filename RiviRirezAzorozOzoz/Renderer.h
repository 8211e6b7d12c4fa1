#pragma once
// Turns fragment-shader source from JavaScript into a render pipeline and
// draws one full-screen frame with it whenever its view asks. A fixed vertex
// stage and the uniform declaration go in front of the source; a source that
// fails is reported and replaced by a fragment that draws transparent black.
// At most three frames are in flight.
//
// Threads: everything on the main thread, except frameCompleted and the
// release of a frame slot, which run on the command queue's completion thread.

#include "Uniforms.h"

#include "dispatch/Semaphore.h"
#include "foundation/Error.h"
#include "foundation/Value.h"
#include "gpu/CommandBuffer.h"
#include "gpu/Device.h"
#include "gpu/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The fixed vertex stage: 13 lines, no line feed after the last.
inline constexpr std::string_view rendererVertexSource =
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
static_assert(rendererVertexSource.size() == 283);

// The smallest valid source, drawing transparent black; also the fallback.
inline constexpr std::string_view defaultFragmentSource =
    "    fragment float4 mainImage() {\n"
    "        return float4(0.0, 0.0, 0.0, 0.0);\n"
    "    }";
static_assert(defaultFragmentSource.size() == 82);

// A string-keyed dictionary of texts: "message", and "location" for compile failures.
using RendererErrorCallback = std::function<void(const foundation::Object&)>;

template<typename Record>
class Renderer : public gpu::DrawableViewDelegate, public std::enable_shared_from_this<Renderer<Record>> {
    static_assert(sizeof(Record) == 384, "fragment buffer 0 always receives 384 bytes");

public:
    Renderer(std::shared_ptr<gpu::Device> device, const Record& uniforms);

    // Compiles the text when it differs from the last one given. Errors go to
    // the console and to onError, never to the caller.
    void setShader(const std::string& text);
    // Compiles the built-in fragment; called after a failed setShader.
    void setDefaultShader();

    void drawableSizeWillChange(gpu::DrawableView& view, gpu::Size size) override;
    // One frame: encode, present, commit. Waits here while three frames are in flight.
    void drawInView(gpu::DrawableView& view) override;

    // First completion handler of every frame (completion thread).
    static void frameCompleted(const std::weak_ptr<Renderer>& renderer, gpu::CommandBuffer& commandBuffer);
    // Main queue, after a frame failed on the GPU.
    void reportGPUError(const foundation::Error& error);

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::RenderPipelineState> pipeline;
    std::string source;
    Record uniforms;
    RendererErrorCallback onError;
    const std::shared_ptr<dispatch::Semaphore> inflightSemaphore;
    const std::string vertex;
    const std::string uniformStruct;

private:
    // The platform's error when the complete source does not make a pipeline.
    std::optional<foundation::Error> compile(const std::string& completeSource);
};

extern template class Renderer<Uniforms>;
