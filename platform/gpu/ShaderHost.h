#pragma once
// The app's side of one shader helper process: starts it with a compiled
// shader object and a memory limit, shares textures and arguments with it,
// asks it to draw and watches it. A crash, a forbidden call, a frame that
// overruns the time limit or a shader that needs more memory than its limit
// becomes an error. Such a fault is the shader's own and would come again:
// it is remembered, and every later draw fails with it at once. Used by one
// thread at a time (the command queue's executor).

#include "gpu/RenderCommandEncoder.h"
#include "gpu/Texture.h"

#include "foundation/Error.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace gpu {

class ShaderHost {
public:
    struct Configuration {
        std::string objectPath;
        std::string vertexSymbol;
        std::string fragmentSymbol;
        std::chrono::milliseconds frameTimeLimit { 2000 };
        unsigned threads = 0;
        size_t memoryLimit = size_t(1) << 30; // 0 = none
    };

    struct DrawRequest {
        std::shared_ptr<Texture> target;
        uint32_t vertexStart = 0;
        uint32_t vertexCount = 0;
        bool clear = false;
        uint32_t clearPixel = 0; // 0xAARRGGBB
        const std::array<std::vector<uint8_t>, maxBufferBindings>* fragmentBuffers = nullptr;
    };

    explicit ShaderHost(Configuration configuration);
    ~ShaderHost();
    ShaderHost(const ShaderHost&) = delete;
    ShaderHost& operator=(const ShaderHost&) = delete;

    // Draws and waits for the helper; the error when the frame failed.
    std::optional<foundation::Error> draw(const DrawRequest& request);

    // Whether a helper process is running now (for tests).
    bool isRunning() const { return m_pid > 0; }
    // The fault that every draw now fails with, if the shader had one.
    std::optional<foundation::Error> fault() const;
    pid_t processId() const { return m_pid; }

private:
    std::optional<foundation::Error> start();
    // Ends the helper (killing it if needed) and turns how it ended into an error.
    foundation::Error failure(bool timedOut, const std::string& detail);
    // Remembers a fault of the shader's own making, for every later draw.
    foundation::Error remember(foundation::Error error);
    foundation::Error outOfMemory() const;
    void stop();
    // Waits for one message of exactly `size` bytes.
    enum class Wait { Received, TimedOut, Closed, Malformed };
    Wait receive(void* message, size_t size, std::chrono::milliseconds timeout);

    Configuration m_config;
    // Queues that share a pipeline take turns.
    std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_socket = -1;
    int m_argumentsFd = -1;
    uint8_t* m_arguments = nullptr;
    uint64_t m_sequence = 0;
    std::map<uint64_t, std::weak_ptr<Texture>> m_mapped;
    mutable std::mutex m_faultMutex;
    std::optional<foundation::Error> m_fault;
};

}
