#pragma once
// The GPU device stand-in: compiles shader libraries (Metal shading language
// compiled as C++ against our compatibility header), builds pipelines, makes
// command queues and textures. Fragment shaders run on all CPU cores inside a
// sandboxed helper process.

#include "gpu/CommandQueue.h"
#include "gpu/Library.h"
#include "gpu/RenderPipeline.h"
#include "gpu/Texture.h"

#include <chrono>
#include <memory>
#include <string>

namespace gpu {

// Error domains of compile and pipeline failures.
inline constexpr const char* LibraryErrorDomain = "MTLLibraryErrorDomain";
inline constexpr long LibraryErrorCompileFailure = 3;
inline constexpr const char* RenderPipelineErrorDomain = "MTLRenderPipelineErrorDomain";
inline constexpr long RenderPipelineErrorInvalid = 1;

struct DeviceDescriptor {
    // A frame whose shader runs longer than this fails with a timeout.
    std::chrono::milliseconds frameTimeLimit { 2000 };
    // Threads that shade fragments; 0 = one per core.
    unsigned shaderThreads = 0;
    // Compiled headers and libraries are kept here; empty = the user's cache
    // directory (XDG_CACHE_HOME or ~/.cache, under "tessivane"), or the
    // temporary directory when neither exists.
    std::string cacheDirectory;
    // The memory a pipeline's shader may take (its data, not the textures
    // it draws into); one that needs more fails with an out-of-memory error.
    size_t shaderMemoryLimit = size_t(1) << 30;
};

class ShaderCompiler;

class Device : public std::enable_shared_from_this<Device> {
public:
    // Any thread.
    static std::shared_ptr<Device> create(const DeviceDescriptor& descriptor);
    ~Device();

    const std::string& name() const { return m_name; }
    const DeviceDescriptor& descriptor() const { return m_descriptor; }

    // Any thread.
    std::shared_ptr<CommandQueue> makeCommandQueue();
    // Compiles synchronously on the calling thread. Throws foundation::Error
    // (LibraryErrorDomain, code 3) whose localized description is the
    // compiler's log: "program_source:LINE:COLUMN: error: ...".
    std::shared_ptr<Library> makeLibrary(const std::string& source);
    // Throws foundation::Error (RenderPipelineErrorDomain) for a missing or
    // mismatched function or an unsupported pixel format.
    std::shared_ptr<RenderPipelineState> makeRenderPipelineState(const RenderPipelineDescriptor& descriptor);
    // Throws foundation::Error for an invalid descriptor.
    std::shared_ptr<Texture> makeTexture(const TextureDescriptor& descriptor);

    explicit Device(const DeviceDescriptor& descriptor);

private:
    DeviceDescriptor m_descriptor;
    std::string m_name;
    std::unique_ptr<ShaderCompiler> m_compiler;
};

// The process's default device (one per process, made on first use). Any thread.
std::shared_ptr<Device> createSystemDefaultDevice();

}
