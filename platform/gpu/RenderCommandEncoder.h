#pragma once
// Records the commands of one render pass into its command buffer. Used by
// one thread at a time (the thread that encodes the frame).

#include "gpu/RenderPass.h"
#include "gpu/RenderPipeline.h"
#include "gpu/Types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gpu {

// The buffer indexes a draw can bind, and the most bytes one inline buffer may hold.
inline constexpr int maxBufferBindings = 31;
inline constexpr size_t maxInlineBufferLength = 4096;

struct DrawCommand {
    std::shared_ptr<RenderPipelineState> pipeline;
    PrimitiveType primitive = PrimitiveType::TriangleStrip;
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
    // Inline fragment buffers by index; empty = unbound.
    std::array<std::vector<uint8_t>, maxBufferBindings> fragmentBuffers;
};

struct EncodedRenderPass {
    RenderPassDescriptor descriptor;
    std::vector<DrawCommand> draws;
};

class RenderCommandEncoder {
public:
    explicit RenderCommandEncoder(const RenderPassDescriptor& descriptor) { m_pass.descriptor = descriptor; }

    void setRenderPipelineState(std::shared_ptr<RenderPipelineState> pipeline);
    // Copies `length` bytes now; later changes to the source do not reach
    // the draw. Throws foundation::Error for an index outside 0..30 or more
    // than 4096 bytes.
    void setFragmentBytes(const void* bytes, size_t length, int index);
    // Throws foundation::Error when no pipeline is set.
    void drawPrimitives(PrimitiveType type, uint32_t vertexStart, uint32_t vertexCount);
    void endEncoding();

    bool isEnded() const { return m_ended; }
    // Takes the recorded pass (the command buffer does this at commit).
    EncodedRenderPass takePass() { return std::move(m_pass); }

private:
    EncodedRenderPass m_pass;
    std::shared_ptr<RenderPipelineState> m_pipeline;
    std::array<std::vector<uint8_t>, maxBufferBindings> m_fragmentBuffers;
    bool m_ended = false;
};

}
