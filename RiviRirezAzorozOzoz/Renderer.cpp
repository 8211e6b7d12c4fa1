/*
 * Compiles shader text into a render pipeline and encodes one full-screen draw per frame.
 * setShader puts the vertex stage and the uniform declaration in front of the text and calls
 * compile; on failure it reports through onError and compiles the built-in fragment instead.
 * drawInView takes one of three semaphore slots, writes the uniforms and the drawable size into
 * fragment buffers 0 and 1, and always commits. The buffer's completion handlers give the slot
 * back and, when the GPU reports an error, pass it to reportGPUError on the main queue through a
 * weak reference.
 */
#include "Renderer.h"

#include "dispatch/Queue.h"
#include "foundation/Console.h"

#include <cmath>
#include <limits>

namespace {

// Drawable sizes are whole pixel counts; anything else is truncated toward
// zero and kept inside the 32-bit range so the frame still completes.
int32_t pixelCount(double value)
{
    // The negated test also sends NaN to zero, so 0.0, -3.5 and NaN all give 0.
    if (!(value > 0))
        return 0;
    // Values at or above the maximum, infinity included, clamp to it; below it the cast truncates,
    // so 1179.7 becomes 1179.
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

}

template<typename Record>
Renderer<Record>::Renderer(std::shared_ptr<gpu::Device> device, const Record& uniforms)
    : device(std::move(device))
    , queue(this->device ? this->device->makeCommandQueue() : nullptr)
    , uniforms(uniforms)
    , inflightSemaphore(std::make_shared<dispatch::Semaphore>(3))
    , vertex(rendererVertexSource)
    , uniformStruct(uniformsDeclaration)
{
}

template<typename Record>
std::optional<foundation::Error> Renderer<Record>::compile(const std::string& completeSource)
{
    if (!device)
        return foundation::Error::make("Renderer", 0, "There is no GPU device to compile the shader.");
    try {
        // Any of these platform calls may throw foundation::Error. The pipeline is assigned last,
        // so a failure at any step keeps the previous pipeline.
        auto library = device->makeLibrary(completeSource);
        gpu::RenderPipelineDescriptor descriptor;
        // These entry names must match __vertex__ in the vertex source and mainImage in the
        // fragment text.
        descriptor.vertexFunction = library->makeFunction("__vertex__");
        descriptor.fragmentFunction = library->makeFunction("mainImage");
        descriptor.colorAttachmentPixelFormat = gpu::PixelFormat::BGRA8Unorm;
        pipeline = device->makeRenderPipelineState(descriptor);
        return std::nullopt;
    } catch (const foundation::Error& error) {
        return error;
    }
}

template<typename Record>
void Renderer<Record>::setShader(const std::string& text)
{
    // Sending again the text that last failed also returns here, and the fallback shader stays in
    // place.
    if (text == source)
        return;
    // Kept before compiling, so a failing text is not compiled again.
    source = text;
    auto error = compile(vertex + uniformStruct + text);
    if (!error)
        return;
    foundation::printLine("Error: " + error->description());
    if (auto callback = onError) {
        foundation::printLine("MSL Error");
        callback(foundation::Object { { "message", error->localizedDescription() }, { "location", "Renderer.setShader" } });
    } else {
        foundation::printLine("ON ERROR IS NIL");
    }
    // The fallback gives frames a pipeline to draw with after a failed text.
    setDefaultShader();
}

template<typename Record>
void Renderer<Record>::setDefaultShader()
{
    // No uniform declaration here, because the built-in mainImage takes no buffers. If even this
    // fails, the pipeline from before stays, or there is none and drawInView draws nothing.
    auto error = compile(vertex + std::string(defaultFragmentSource));
    if (!error)
        return;
    foundation::printLine("Error: " + error->description());
    if (auto callback = onError) {
        foundation::printLine("MSL Error");
        callback(foundation::Object { { "message", error->localizedDescription() }, { "location", "Renderer.setDefaultShader (fallback)" } });
    }
}

template<typename Record>
void Renderer<Record>::drawableSizeWillChange(gpu::DrawableView&, gpu::Size)
{
    // The size is read again for every frame.
}

template<typename Record>
void Renderer<Record>::drawInView(gpu::DrawableView& view)
{
    if (!pipeline)
        return;
    auto frame = view.frameSize();
    // A zero-width or zero-height view returns before taking a slot, so nothing waits.
    if (frame.width == 0 || frame.height == 0)
        return;
    inflightSemaphore->wait();
    auto commandBuffer = queue ? queue->makeCommandBuffer() : nullptr;
    if (!commandBuffer) {
        // No frame can be made: the slot goes back at once.
        inflightSemaphore->signal();
        return;
    }
    // Weak, so a pending buffer does not keep the renderer alive. When no shared_ptr owns the
    // renderer, this is empty and GPU errors are dropped.
    std::weak_ptr<Renderer> weakSelf = this->weak_from_this();
    commandBuffer->addCompletedHandler([weakSelf](gpu::CommandBuffer& buffer) { frameCompleted(weakSelf, buffer); });
    // The handler holds the semaphore through its own shared_ptr, so the slot is released even
    // after the renderer is gone.
    commandBuffer->addCompletedHandler([semaphore = inflightSemaphore](gpu::CommandBuffer&) { semaphore->signal(); });

    // Whatever goes wrong while encoding, the buffer is committed, so its
    // handlers run and the slot comes back.
    try {
        auto pass = view.currentRenderPassDescriptor();
        auto drawable = pass ? view.currentDrawable() : nullptr;
        if (pass && drawable) {
            // Clears to opaque black before the draw.
            pass->colorAttachments[0].clearColor = { 0, 0, 0, 1 };
            if (auto encoder = commandBuffer->makeRenderCommandEncoder(*pass)) {
                encoder->setRenderPipelineState(pipeline);
                // Buffer 0 receives the whole record, 384 bytes by the header's static_assert;
                // buffer 1 receives width and height as two int32 pixel counts.
                encoder->setFragmentBytes(&uniforms, sizeof(Record), 0);
                auto size = view.drawableSize();
                int32_t widthHeight[2] = { pixelCount(size.width), pixelCount(size.height) };
                encoder->setFragmentBytes(widthHeight, sizeof widthHeight, 1);
                // Four triangle-strip vertices cover the clip-space square given by the vertex
                // stage's pos table.
                encoder->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
                encoder->endEncoding();
                commandBuffer->presentDrawable(drawable);
            }
        }
    } catch (const std::exception& error) {
        foundation::printDiagnostic(std::string("Renderer: the frame could not be encoded: ") + error.what());
    }
    // Committing on every path is what returns the semaphore slot. A frame that encoded nothing
    // still completes.
    commandBuffer->commit();
}

template<typename Record>
void Renderer<Record>::frameCompleted(const std::weak_ptr<Renderer>& renderer, gpu::CommandBuffer& commandBuffer)
{
    // Runs on the completion thread; only a failed buffer leads any further.
    auto error = commandBuffer.error();
    if (!error)
        return;
    // The error is copied into the block, so it no longer depends on the buffer. The lock fails
    // once the renderer has been released.
    dispatch::mainQueue()->async([renderer, error = *error] {
        if (auto self = renderer.lock())
            self->reportGPUError(error);
    });
}

template<typename Record>
void Renderer<Record>::reportGPUError(const foundation::Error& error)
{
    // A copy, so the callback stays held for the whole call. GPU errors carry only a message, with
    // no location.
    auto callback = onError;
    if (!callback)
        return;
    foundation::printLine("MSL Error");
    callback(foundation::Object { { "message", error.localizedDescription() } });
}

// Explicit instantiation for Uniforms, matching the header's extern declaration.
template class Renderer<Uniforms>;
