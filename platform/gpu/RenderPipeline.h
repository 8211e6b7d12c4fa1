#pragma once
// Render pipelines: a vertex and a fragment function drawing into one colour
// attachment. A pipeline state is immutable; any thread may use it.

#include "gpu/Library.h"
#include "gpu/Types.h"

#include <memory>

namespace gpu {

struct RenderPipelineDescriptor {
    std::shared_ptr<Function> vertexFunction;
    std::shared_ptr<Function> fragmentFunction;
    PixelFormat colorAttachmentPixelFormat = PixelFormat::Invalid;
};

class ShaderHost;

class RenderPipelineState {
public:
    ~RenderPipelineState();
    const std::shared_ptr<Function>& vertexFunction() const { return m_vertex; }
    const std::shared_ptr<Function>& fragmentFunction() const { return m_fragment; }
    PixelFormat colorAttachmentPixelFormat() const { return m_format; }

    // The helper process that runs this pipeline's shader code; started on
    // the first draw and again after a fault. Command-queue executor only.
    ShaderHost& host() const { return *m_host; }

    RenderPipelineState(std::shared_ptr<Function> vertex, std::shared_ptr<Function> fragment, PixelFormat format, std::unique_ptr<ShaderHost> host);

private:
    std::shared_ptr<Function> m_vertex;
    std::shared_ptr<Function> m_fragment;
    PixelFormat m_format;
    std::unique_ptr<ShaderHost> m_host;
};

}
