/*
 * Drives a long-lived compiler server over a Unix socket pair, starting it on demand and replacing
 * it after 64 compiles or once it has exited. Each compile sends one length-prefixed request, then
 * reads a status, a length and that many output bytes under one deadline. Any failure kills the
 * server, so the next compile starts a new one. m_mutex serializes compiles, so the child's pid,
 * socket and compile count change one compile at a time.
 */
#include "gpu/CompilerProcess.h"

#include "gpu/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gpu {

namespace {

// A compiler that has run many compiles is replaced, so what LLVM keeps
// between compiles cannot grow without bound.
constexpr int compilesPerProcess = 64;

bool sendAll(int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a write to a dead server fail with an error instead of raising
        // SIGPIPE.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One deadline is shared by every read of a reply, so the time limit bounds the whole reply rather
// than each part.
bool receiveAll(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline, bool& timedOut)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            return false;
        }
        pollfd pfd { fd, POLLIN, 0 };
        int r = poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            continue;
        if (r < 0)
            return false;
        ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}

CompilerProcess::CompilerProcess(Configuration configuration)
    : m_config(std::move(configuration))
{
}

CompilerProcess::~CompilerProcess()
{
    stop();
}

bool CompilerProcess::isAvailable() const
{
    return !m_config.serverPath.empty() && access(m_config.serverPath.c_str(), X_OK) == 0;
}

void CompilerProcess::stop()
{
    endServer(m_socket, m_pid);
    m_compiles = 0;
}

bool CompilerProcess::start()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    // Moving both ends to 10 or above keeps the child's end clear of 0, 1 and 3, so the /dev/null
    // opens cannot overwrite it. dup2 onto 3 also always copies to a different number, which
    // clears close-on-exec there.
    int ours = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    int theirs = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[0]);
    close(fds[1]);
    std::vector<std::string> args = { m_config.serverPath, m_config.clangPath, std::to_string(m_config.memoryBytes), m_config.readableDirectory, m_config.workDirectory };
    if (!m_config.sourceChecks)
        args.push_back("--unchecked");
    pid_t pid = -1;
    int rc = spawnServer(args, { { theirs, 3 } }, pid);
    // The child has its own copy by now (or none on failure); the parent keeps only its own end.
    close(theirs);
    if (rc != 0) {
        close(ours);
        return false;
    }
    m_pid = pid;
    m_socket = ours;
    return true;
}

std::optional<ProcessResult> CompilerProcess::compile(const std::vector<std::string>& arguments, const std::string& workingDirectory, const std::string& objectToInspect, std::chrono::milliseconds timeLimit)
{
    std::lock_guard lock(m_mutex);
    if (!isAvailable())
        return std::nullopt;
    int ended;
    // When the child is found already reaped, m_pid is cleared first so stop does not signal or
    // wait on that stale pid. When the count is reached, the short-circuit skips waitpid and stop
    // kills and reaps the child.
    if (m_pid > 0 && (m_compiles >= compilesPerProcess || waitpid(m_pid, &ended, WNOHANG) == m_pid)) {
        if (m_compiles < compilesPerProcess)
            m_pid = -1; // already reaped: something outside ended it
        stop();
    }
    if (m_pid <= 0 && !start())
        return std::nullopt;
    ++m_compiles;

    std::string request;
    auto put32 = [&](uint32_t v) { request.append(reinterpret_cast<const char*>(&v), sizeof v); };
    // The count includes the working directory and the object path. For example, arguments -c a.c,
    // directory w and object a.o send 4, then 1 w, 3 a.o, 2 -c, 3 a.c, each number a host-order
    // uint32.
    put32(static_cast<uint32_t>(arguments.size() + 2));
    put32(static_cast<uint32_t>(workingDirectory.size()));
    request += workingDirectory;
    put32(static_cast<uint32_t>(objectToInspect.size()));
    request += objectToInspect;
    for (auto& a : arguments) {
        put32(static_cast<uint32_t>(a.size()));
        request += a;
    }
    ProcessResult result;
    result.started = true;
    if (!sendAll(m_socket, request.data(), request.size())) {
        stop();
        return std::nullopt;
    }
    auto deadline = std::chrono::steady_clock::now() + timeLimit;
    bool timedOut = false;
    int32_t status = 0;
    uint32_t length = 0;
    // A length over 16 MiB counts as a garbled reply.
    if (receiveAll(m_socket, &status, sizeof status, deadline, timedOut) && receiveAll(m_socket, &length, sizeof length, deadline, timedOut) && length <= (16u << 20)) {
        result.output.resize(length);
        if (receiveAll(m_socket, result.output.data(), length, deadline, timedOut)) {
            result.exitCode = status;
            return result;
        }
    }
    // Overran, died (out of memory, a crash) or spoke nonsense: it is replaced next time.
    int waitStatus = 0;
    if (m_pid > 0 && !timedOut) {
        // Unless the deadline passed, the child gets about 100 ms (100 polls of 1 ms) to finish
        // dying, so its real terminating signal can be reported.
        for (int i = 0; i < 100 && waitpid(m_pid, &waitStatus, WNOHANG) == 0; ++i)
            usleep(1000);
    }
    result.timedOut = timedOut;
    // Anything other than a death by signal, including a timeout, is reported as SIGKILL.
    result.signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : SIGKILL;
    stop();
    return result;
}

}
