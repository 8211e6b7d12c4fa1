/*
 * Creates the objects a renderer needs: command queues, each with its own executor thread,
 * libraries compiled by the device's ShaderCompiler, textures, and render pipelines. Pipeline
 * creation checks the descriptor and throws a foundation::Error for the first problem it finds. On
 * success it builds a ShaderHost from the library's object file, with entry points named by ABI
 * prefix plus function name, and gives it the device's limits.
 */
#include "gpu/Device.h"

#include "gpu/CommandQueueCore.h"
#include "gpu/ShaderABI.h"
#include "gpu/ShaderCompiler.h"
#include "gpu/ShaderHost.h"

#include "foundation/Error.h"

namespace gpu {

std::shared_ptr<Device> Device::create(const DeviceDescriptor& descriptor)
{
    return std::make_shared<Device>(descriptor);
}

Device::Device(const DeviceDescriptor& descriptor)
    : m_descriptor(descriptor)
    , m_name("Tessivane CPU Renderer")
    , m_compiler(std::make_unique<ShaderCompiler>(descriptor.cacheDirectory))
{
}

Device::~Device() = default;

std::shared_ptr<CommandQueue> Device::makeCommandQueue()
{
    return std::make_shared<CommandQueue>(CommandQueueCore::create());
}

std::shared_ptr<Library> Device::makeLibrary(const std::string& source)
{
    return m_compiler->compile(source);
}

// Checks run in the order written, so a descriptor with several problems reports only the first.
std::shared_ptr<RenderPipelineState> Device::makeRenderPipelineState(const RenderPipelineDescriptor& d)
{
    auto fail = [](const std::string& message) {
        throw foundation::Error::make(RenderPipelineErrorDomain, RenderPipelineErrorInvalid, message);
    };
    if (!d.vertexFunction)
        fail("Render pipeline creation failed: the vertex function is missing (the library has no function of the requested name).");
    if (!d.fragmentFunction)
        fail("Render pipeline creation failed: the fragment function is missing (the library has no function of the requested name).");
    if (d.vertexFunction->functionType() != FunctionType::Vertex)
        fail("Render pipeline creation failed: '" + d.vertexFunction->name() + "' is not a vertex function.");
    if (d.fragmentFunction->functionType() != FunctionType::Fragment)
        fail("Render pipeline creation failed: '" + d.fragmentFunction->name() + "' is not a fragment function.");
    // Both entry points must resolve in the single object file the ShaderHost loads, which is why
    // one library is required.
    if (d.vertexFunction->library() != d.fragmentFunction->library())
        fail("Render pipeline creation failed: the vertex and fragment functions must come from one library.");
    if (d.colorAttachmentPixelFormat != PixelFormat::BGRA8Unorm)
        fail("Render pipeline creation failed: colour attachment 0 needs the pixel format BGRA8Unorm.");
    ShaderHost::Configuration host;
    host.objectPath = d.vertexFunction->library()->objectPath();
    host.vertexSymbol = abi::vertexSymbolPrefix + d.vertexFunction->name();
    host.fragmentSymbol = abi::fragmentSymbolPrefix + d.fragmentFunction->name();
    host.frameTimeLimit = m_descriptor.frameTimeLimit;
    host.threads = m_descriptor.shaderThreads;
    host.memoryLimit = m_descriptor.shaderMemoryLimit;
    return std::make_shared<RenderPipelineState>(d.vertexFunction, d.fragmentFunction, d.colorAttachmentPixelFormat, std::make_unique<ShaderHost>(std::move(host)));
}

std::shared_ptr<Texture> Device::makeTexture(const TextureDescriptor& descriptor)
{
    return Texture::create(descriptor);
}

std::shared_ptr<Device> createSystemDefaultDevice()
{
    // One device for the whole process, created with a default descriptor on first call; later
    // calls share it.
    static const std::shared_ptr<Device> device = Device::create({});
    return device;
}

}
