/*
 * Records draws into a pass: the pipeline and the inline fragment byte slots are held as state,
 * and each drawPrimitives stores them with its range as one DrawCommand. Every check failure
 * throws foundation::Error in this encoder's domain with codes 1 to 6.
 */
#include "gpu/RenderCommandEncoder.h"

#include "foundation/Error.h"

#include <cstring>

namespace gpu {

namespace {
constexpr const char* EncoderErrorDomain = "GPURenderCommandEncoderErrorDomain";
}

void RenderCommandEncoder::setRenderPipelineState(std::shared_ptr<RenderPipelineState> pipeline)
{
    m_pipeline = std::move(pipeline);
}

void RenderCommandEncoder::setFragmentBytes(const void* bytes, size_t length, int index)
{
    if (index < 0 || index >= maxBufferBindings)
        throw foundation::Error::make(EncoderErrorDomain, 1, "Fragment buffer index " + std::to_string(index) + " is outside 0 to 30.");
    if (length > maxInlineBufferLength)
        throw foundation::Error::make(EncoderErrorDomain, 2, "Inline fragment bytes are limited to 4096; " + std::to_string(length) + " were given.");
    // A null pointer is accepted only with zero length, which leaves the slot empty.
    if (length > 0 && !bytes)
        throw foundation::Error::make(EncoderErrorDomain, 3, "Inline fragment bytes are missing.");
    auto& slot = m_fragmentBuffers[static_cast<size_t>(index)];
    // The bytes are copied, so the caller may reuse its buffer right after the call.
    slot.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
}

void RenderCommandEncoder::drawPrimitives(PrimitiveType type, uint32_t vertexStart, uint32_t vertexCount)
{
    // The pipeline is checked first, so an ended encoder with no pipeline reports code 4, not 5.
    if (!m_pipeline)
        throw foundation::Error::make(EncoderErrorDomain, 4, "A draw needs a render pipeline state.");
    if (m_ended)
        throw foundation::Error::make(EncoderErrorDomain, 5, "The encoder has ended.");
    // Exactly 65536 vertices passes; 65537 throws.
    if (vertexCount > 65536)
        throw foundation::Error::make(EncoderErrorDomain, 6, "A draw is limited to 65536 vertices.");
    DrawCommand draw;
    draw.pipeline = m_pipeline;
    draw.primitive = type;
    draw.vertexStart = vertexStart;
    draw.vertexCount = vertexCount;
    // The draw takes the slots as they are now, so later setFragmentBytes calls do not alter draws
    // already recorded.
    draw.fragmentBuffers = m_fragmentBuffers;
    m_pass.draws.push_back(std::move(draw));
}

void RenderCommandEncoder::endEncoding()
{
    m_ended = true;
}

}
