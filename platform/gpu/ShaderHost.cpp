/*
 * Runs a pipeline's shader code in a helper process and drives it over a SOCK_SEQPACKET socket
 * with the ShaderABI messages. draw() holds m_mutex and returns a remembered fault if there is
 * one. Otherwise it starts a helper when none is running, sends each target texture's memory
 * descriptor once per helper, copies fragment buffers into the shared arguments region and waits
 * for a Done with the matching sequence. The arguments memfd and its mapping are made once and
 * survive restarts, while the socket, pid and texture map belong to one helper. failure() reaps
 * the helper, turns its end into a command-buffer error and remembers the errors the shader
 * causes.
 */
#include "gpu/ShaderHost.h"

#include "gpu/ChildProcess.h"
#include "gpu/CommandBuffer.h"
#include "gpu/ShaderABI.h"

#include "foundation/Console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace gpu {

namespace {

foundation::Error commandBufferError(CommandBufferError code, const std::string& cause)
{
    return foundation::Error::make(CommandBufferErrorDomain, static_cast<long>(code),
        "Execution of the command buffer was aborted due to an error during execution. " + cause);
}

// Moves a descriptor above the ones the helper inherits at fixed numbers.
int raise(int fd)
{
    // Moves the descriptor to 10 or above with close-on-exec and closes the original, so
    // descriptors 3 and 4 stay free for the helper's fixed ones.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

}

ShaderHost::ShaderHost(Configuration configuration)
    : m_config(std::move(configuration))
{
}

ShaderHost::~ShaderHost()
{
    // The helper is stopped first; the arguments mapping and memfd live as long as the host, not
    // one helper.
    stop();
    if (m_arguments)
        munmap(m_arguments, abi::argumentsRegionSize);
    if (m_argumentsFd >= 0)
        close(m_argumentsFd);
}

void ShaderHost::stop()
{
    endServer(m_socket, m_pid);
    // A new helper has no textures mapped, so the map is dropped with the old one.
    m_mapped.clear();
}

ShaderHost::Wait ShaderHost::receive(void* message, size_t size, std::chrono::milliseconds timeout)
{
    // Each poll waits only for the time left before the overall deadline, and EINTR loops again.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left < 0)
            return Wait::TimedOut;
        pollfd p { m_socket, POLLIN, 0 };
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return Wait::TimedOut;
        if (n < 0)
            return Wait::Closed;
        // Descriptors the helper might send are refused (no control buffer).
        ssize_t got = recv(m_socket, message, size, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return Wait::Closed;
        // With MSG_TRUNC, recv reports a packet's real length, so a packet longer or shorter than
        // `size` is Malformed rather than read in part.
        return static_cast<size_t>(got) == size ? Wait::Received : Wait::Malformed;
    }
}

std::optional<foundation::Error> ShaderHost::start()
{
    if (!m_arguments) {
        m_argumentsFd = memfd_create("tessivane-shader-arguments", MFD_CLOEXEC);
        // The region holds 32 slots of 4096 bytes (131072 bytes): one slot per buffer index plus
        // the zero page.
        if (m_argumentsFd < 0 || ftruncate(m_argumentsFd, abi::argumentsRegionSize) != 0)
            return commandBufferError(CommandBufferError::Internal, "(cannot create the shader's argument memory)");
        m_argumentsFd = raise(m_argumentsFd);
        void* p = mmap(nullptr, abi::argumentsRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_argumentsFd, 0);
        if (p == MAP_FAILED)
            return commandBufferError(CommandBufferError::Internal, "(cannot map the shader's argument memory)");
        m_arguments = static_cast<uint8_t*>(p);
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return commandBufferError(CommandBufferError::Internal, "(cannot create the shader helper's socket)");
    int ours = raise(fds[0]);
    int theirs = raise(fds[1]);

    std::vector<std::string> args = { helperExecutablePath(), "serve", std::to_string(m_config.threads), std::to_string(m_config.memoryLimit) };
    pid_t pid = -1;
    int rc = spawnServer(args, { { theirs, abi::controlFd }, { m_argumentsFd, abi::argumentsFd } }, pid);
    // Our copy of the helper's end is closed whether or not the spawn worked, so once the helper
    // exits, our end sees the close.
    close(theirs);
    if (rc != 0) {
        close(ours);
        return commandBufferError(CommandBufferError::Internal, "(cannot start the shader helper " + args[0] + ": " + std::strerror(rc) + ")");
    }
    m_pid = pid;
    m_socket = ours;

    // The message is zeroed so the string fields are padded; snprintf truncates long values and
    // always terminates them.
    abi::LoadMessage load {};
    load.type = abi::MessageType::Load;
    std::snprintf(load.objectPath, sizeof load.objectPath, "%s", m_config.objectPath.c_str());
    std::snprintf(load.vertexSymbol, sizeof load.vertexSymbol, "%s", m_config.vertexSymbol.c_str());
    std::snprintf(load.fragmentSymbol, sizeof load.fragmentSymbol, "%s", m_config.fragmentSymbol.c_str());
    if (send(m_socket, &load, sizeof load, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof load))
        return failure(false, "the shader helper did not start");
    abi::ReadyMessage ready;
    // Loading gets at least five seconds, even when the frame limit is shorter.
    auto w = receive(&ready, sizeof ready, std::max(m_config.frameTimeLimit, std::chrono::milliseconds(5000)));
    // Running out of memory while loading is the shader's doing: the helper is reaped and the
    // error is remembered, so later draws fail without restarting it.
    if (w == Wait::Received && ready.type == abi::MessageType::Ready && !ready.ok && ready.outOfMemory) {
        failure(false, "");
        return remember(outOfMemory());
    }
    if (w != Wait::Received || ready.type != abi::MessageType::Ready || !ready.ok) {
        std::string detail = "the shader helper did not start";
        if (w == Wait::Received) {
            // Terminating the last byte keeps a reply without a terminator from being read past
            // its field.
            ready.error[sizeof ready.error - 1] = 0;
            detail += std::string(": ") + ready.error;
        }
        return failure(w == Wait::TimedOut, detail);
    }
    return std::nullopt;
}

std::optional<foundation::Error> ShaderHost::fault() const
{
    std::lock_guard lock(m_faultMutex);
    return m_fault;
}

foundation::Error ShaderHost::remember(foundation::Error error)
{
    std::lock_guard lock(m_faultMutex);
    m_fault = error;
    return error;
}

foundation::Error ShaderHost::outOfMemory() const
{
    // memoryLimit is in bytes; >> 20 gives whole mebibytes, e.g. 268435456 gives 256.
    return commandBufferError(CommandBufferError::OutOfMemory,
        "The shader needs more memory than its limit of " + std::to_string(m_config.memoryLimit >> 20) + " MB (GPU Out Of Memory Error).");
}

foundation::Error ShaderHost::failure(bool timedOut, const std::string& detail)
{
    int status = 0;
    bool ended = false;
    if (m_pid > 0) {
        if (timedOut)
            kill(m_pid, SIGKILL);
        // A helper that closed its socket is ending; give it a moment before forcing it.
        for (int i = 0; i < 200 && !ended; ++i) {
            // Polls for about 200 ms in 1 ms steps. A waitpid error other than EINTR stops the
            // polling, and the helper is then killed and waited for below.
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid)
                ended = true;
            else if (r < 0 && errno != EINTR)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ended) {
            kill(m_pid, SIGKILL);
            // The blocking wait is retried only on EINTR, so the child is reaped before m_pid is
            // cleared.
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
            ended = true;
        }
        m_pid = -1;
    }
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
    m_mapped.clear();
    // Faults of the shader's own making come again on every frame: they are
    // remembered. A helper killed from outside is not the shader's doing.
    if (timedOut)
        return remember(commandBufferError(CommandBufferError::Timeout,
            "The shader ran longer than the frame time limit of " + std::to_string(m_config.frameTimeLimit.count()) + " ms (GPU Timeout Error)."));
    if (ended && WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        // Faults the shader causes are remembered. SIGKILL and other signals are not, so the next
        // draw starts a new helper.
        if (sig == SIGSEGV || sig == SIGBUS)
            return remember(commandBufferError(CommandBufferError::PageFault, "The shader accessed memory outside its buffers (GPU Address Fault Error)."));
        if (sig == SIGSYS)
            return remember(commandBufferError(CommandBufferError::NotPermitted, "The shader made a call that is not permitted (GPU Not Permitted Error)."));
        if (sig == SIGFPE)
            return remember(commandBufferError(CommandBufferError::Internal, "The shader raised an arithmetic fault (GPU Internal Error)."));
        if (sig == SIGILL || sig == SIGTRAP)
            return remember(commandBufferError(CommandBufferError::Internal, "The shader executed an invalid instruction (GPU Internal Error)."));
        if (sig == SIGKILL)
            return commandBufferError(CommandBufferError::Internal, "The shader process was killed, " + detail + " (GPU Internal Error).");
        return commandBufferError(CommandBufferError::Internal, "The shader process ended with signal " + std::to_string(sig) + " (GPU Internal Error).");
    }
    return commandBufferError(CommandBufferError::Internal, "The shader process failed: " + detail + " (GPU Internal Error).");
}

std::optional<foundation::Error> ShaderHost::draw(const DrawRequest& request)
{
    std::lock_guard lock(m_mutex);
    // Returning a remembered fault first keeps a faulting shader from being restarted on every
    // frame.
    if (auto remembered = fault())
        return remembered;
    // A helper that ended between frames ran no shader code since its last
    // answer (something outside killed it): start a new one.
    if (m_pid > 0) {
        int status;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // m_pid is cleared before stop(), so endServer is not given a pid that has already
            // been reaped.
            m_pid = -1;
            stop();
        }
    }
    if (m_pid <= 0) {
        if (auto error = start())
            return error;
    }
    // request.target must not be null; m_mapped keeps only a weak reference to it.
    Texture& target = *request.target;
    // Forget textures that are gone, then share the target if it is new here.
    for (auto it = m_mapped.begin(); it != m_mapped.end();) {
        if (it->second.expired()) {
            abi::TextureMessage m { abi::MessageType::UnmapTexture, it->first, 0, 0, 0 };
            send(m_socket, &m, sizeof m, MSG_NOSIGNAL);
            it = m_mapped.erase(it);
        } else {
            ++it;
        }
    }
    // The texture's memory descriptor goes once per helper as SCM_RIGHTS data with MapTexture;
    // later draws name the texture by identifier only.
    if (!m_mapped.count(target.identifier())) {
        abi::TextureMessage m { abi::MessageType::MapTexture, target.identifier(), target.memorySize(), target.width(), target.height() };
        iovec iov { &m, sizeof m };
        // CMSG_SPACE sizes the buffer for one int with padding, and alignas keeps the header that
        // CMSG_FIRSTHDR returns aligned.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr h {};
        h.msg_iov = &iov;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        int fd = target.memoryFileDescriptor();
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        // sendmsg counts only the message body, not the control data, so success means exactly
        // sizeof m.
        if (sendmsg(m_socket, &h, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof m))
            return failure(false, "the shader helper stopped taking requests");
        m_mapped[target.identifier()] = request.target;
    }

    abi::DrawMessage d {};
    d.type = abi::MessageType::Draw;
    d.sequence = ++m_sequence;
    d.textureId = target.identifier();
    d.vertexStart = request.vertexStart;
    d.vertexCount = request.vertexCount;
    d.clear = request.clear ? 1 : 0;
    d.clearPixel = request.clearPixel;
    if (request.fragmentBuffers) {
        for (int i = 0; i < abi::maxBuffers; ++i) {
            auto& bytes = (*request.fragmentBuffers)[static_cast<size_t>(i)];
            if (bytes.empty())
                continue; // unbound: the helper points it at its zero page
            size_t length = std::min(bytes.size(), abi::maxBufferBytes);
            // Slot i starts at i × 4096, and the rest of the slot is zeroed. E.g. 12 bytes at
            // index 2 fill 8192–8203 and zero 8204–12287, so older bytes never show past the new
            // length.
            uint8_t* slot = m_arguments + size_t(i) * abi::maxBufferBytes;
            std::memcpy(slot, bytes.data(), length);
            std::memset(slot + length, 0, abi::maxBufferBytes - length);
            d.bufferLengths[i] = static_cast<uint32_t>(length);
        }
    }
    if (send(m_socket, &d, sizeof d, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof d))
        return failure(false, "the shader helper stopped taking requests");
    abi::DoneMessage done;
    switch (receive(&done, sizeof done, m_config.frameTimeLimit)) {
    case Wait::Received:
        // A reply with the wrong type or sequence is handled as a protocol error: the helper is
        // stopped without remembering a fault.
        if (done.type == abi::MessageType::Done && done.sequence == d.sequence)
            return std::nullopt;
        [[fallthrough]];
    case Wait::Malformed:
        stop();
        return commandBufferError(CommandBufferError::Internal, "The shader helper broke its protocol (GPU Internal Error).");
    case Wait::TimedOut:
        // An overrun is charged to the shader: the helper is killed and the timeout is remembered.
        return failure(true, "it overran the frame time limit");
    case Wait::Closed:
        break;
    }
    return failure(false, "it closed its connection");
}

}
