#pragma once
// The app's side of one shader helper process: starts it with a compiled
// shader object, shares textures and arguments with it, asks it to draw and
// watches it. A crash, a forbidden call or a frame that overruns the time
// limit becomes an error; the helper is started again for the next draw.
// Used by one thread at a time (the command queue's executor).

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
    pid_t processId() const { return m_pid; }

private:
    std::optional<foundation::Error> start();
    // Ends the helper (killing it if needed) and turns how it ended into an error.
    foundation::Error failure(bool timedOut, const std::string& detail);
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
};

}
