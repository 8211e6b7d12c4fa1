/*
 * Builds a pipeline state by moving in its two functions, colour format and helper host; defined
 * here, where ShaderHost is a complete type, so its unique_ptr can be destroyed.
 */
#include "gpu/RenderPipeline.h"

#include "gpu/ShaderHost.h"

namespace gpu {

RenderPipelineState::RenderPipelineState(std::shared_ptr<Function> vertex, std::shared_ptr<Function> fragment, PixelFormat format, std::unique_ptr<ShaderHost> host)
    : m_vertex(std::move(vertex))
    , m_fragment(std::move(fragment))
    , m_format(format)
    , m_host(std::move(host))
{
}

RenderPipelineState::~RenderPipelineState() = default;

}
