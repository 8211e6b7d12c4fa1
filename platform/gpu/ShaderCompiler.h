#pragma once
// Compiles shading-language source into a shader object: the source pass,
// clang against the precompiled compatibility header, the linker, and the
// inspection of the result. Headers are precompiled once per compiler,
// flags and header content; objects are cached by everything that shapes
// them. Any thread; compiles may run side by side.

#include "gpu/Library.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace gpu {

class CompilerProcess;

class ShaderCompiler {
public:
    // `cacheDirectory` empty: the user's cache directory (see DeviceDescriptor).
    explicit ShaderCompiler(std::string cacheDirectory);
    ~ShaderCompiler();

    // Throws foundation::Error (MTLLibraryErrorDomain) with the compiler's log.
    // `withProbes`: the object also has, for each fragment function F,
    // __tsv_probe_F and (when the lane rewrite took it) __tsv_probe_lanes_F,
    // void(const Span*, float* rgba), which write unpacked colours; for tests.
    std::shared_ptr<Library> compile(const std::string& source, bool withProbes = false);

    const std::string& cacheDirectory() const { return m_cacheRoot; }

private:
    struct Toolchain {
        std::string clang;
        std::string linker;
        std::string objdump;
        std::string key; // identifies tools, flags, header and machine
        std::string directory; // precompiled header and runtime object
    };
    const Toolchain& toolchain();
    void buildToolchain(Toolchain& t);

    std::string m_cacheRoot;
    std::mutex m_setupMutex;
    std::optional<Toolchain> m_toolchain;
    std::unique_ptr<CompilerProcess> m_server;
};

}
