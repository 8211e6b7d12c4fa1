/*
 * Starts child processes with posix_spawn in two ways. runProcess runs a short-lived tool to its
 * end, collecting its merged output under a wall-clock deadline. spawnServer starts a long-lived
 * child on spawnFromLauncher's one permanent thread, and endServer tears that child down. Every
 * child gets childEnvironment's fixed variables, standard input from /dev/null, an empty signal
 * mask and default signal handling. Executable paths are resolved once, preferring a file next to
 * the running program.
 */
#include "gpu/ChildProcess.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gpu {

namespace {

// The running program is found through the Linux /proc/self/exe link. If that link cannot be read,
// or no file of this name sits beside the program, the build path is returned unchecked.
std::string siblingExecutable(const char* name, const char* builtPath)
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto candidate = self.parent_path() / name;
        if (std::filesystem::exists(candidate, ec))
            return candidate.string();
    }
    return builtPath;
}

}

const std::string& helperExecutablePath()
{
    // A function-local static is computed once, on first call, and C++ makes that first
    // initialization thread-safe.
    static const std::string path = siblingExecutable("tessivane-gpu-helper", TESSIVANE_GPU_HELPER_PATH);
    return path;
}

const std::string& compilerExecutablePath()
{
#ifdef TESSIVANE_GPU_COMPILER_PATH
    static const std::string path = siblingExecutable("tessivane-gpu-compiler", TESSIVANE_GPU_COMPILER_PATH);
#else
    static const std::string path;
#endif
    return path;
}

// The callable is passed by pointer to the launcher thread, and this call blocks until it has run
// there, so the pointer never outlives the caller's callable.
int spawnFromLauncher(const std::function<int()>& spawn)
{
    struct Launcher {
        std::mutex mutex;
        std::condition_variable changed;
        const std::function<int()>* request = nullptr;
        int result = 0;
        bool done = false;
        std::mutex callers; // one request at a time
    };
    // Its thread holds the launcher too, so exit never destroys it under the thread.
    static Launcher& launcher = *[] {
        auto l = std::make_shared<Launcher>();
        std::thread([l] {
            for (;;) {
                std::unique_lock lock(l->mutex);
                l->changed.wait(lock, [&] { return l->request != nullptr; });
                // The callable runs while the launcher mutex is held, so the waiting caller cannot
                // miss done being set.
                l->result = (*l->request)();
                l->request = nullptr;
                l->done = true;
                l->changed.notify_all();
            }
        }).detach();
        return l;
    }();
    // callers keeps whole requests apart; without it, a second caller could overwrite request
    // before the thread took the first one.
    std::lock_guard one(launcher.callers);
    std::unique_lock lock(launcher.mutex);
    // done is reset before posting, so a true left over from the previous request cannot end this
    // wait early.
    launcher.done = false;
    launcher.request = &spawn;
    launcher.changed.notify_all();
    launcher.changed.wait(lock, [&] { return launcher.done; });
    return launcher.result;
}

std::vector<std::string> childEnvironment()
{
    return { "PATH=/usr/bin:/bin", "LC_ALL=C", "LANG=C" };
}

namespace {

// The pointers alias the strings' buffers, so the strings must outlive the result. The trailing
// nullptr ends the array as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workingDirectory, const ProcessLimits& limits)
{
    ProcessResult result;
    // The helper applies the limits and the working directory, then executes the tool.
    std::vector<std::string> args;
    // With limits the command becomes: helper, exec, bytes, seconds, directory, then the tool's
    // argv. Without limits args[0] is the tool itself, taken as a path, since posix_spawn does no
    // PATH search.
    if (limits.resourceLimits)
        args = { helperExecutablePath(), "exec", std::to_string(limits.memoryBytes), std::to_string(limits.cpuSeconds), workingDirectory };
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<std::string> env = childEnvironment();

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.output = std::string("cannot create a pipe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    if (!limits.resourceLimits)
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 makes the child lead a new group whose id is its pid, so kill(-pid) on
    // timeout also reaches the processes it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    auto argp = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write end must close here, or read would never see end-of-file after the child
    // exits.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        result.output = "cannot start " + args[0] + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;

    auto deadline = std::chrono::steady_clock::now() + limits.wallTime;
    char buffer[65536];
    constexpr size_t maxOutput = 1 << 20;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        pollfd p { pipeFds[0], POLLIN, 0 };
        // The wait is capped at 1000 ms, so the deadline is rechecked at least once a second even
        // when there is no output; with 2500 ms left, poll waits 1000.
        int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;
        ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 means every holder of the write end, including descendants, has closed it.
        if (got <= 0)
            break;
        // Reading goes on past the cap so the child never blocks on a full pipe, but appending
        // stops; the last chunk can bring output up to 64 KiB over 1 MiB.
        if (result.output.size() < maxOutput)
            result.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

int spawnServer(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& descriptors, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto [fd, number] : descriptors)
        posix_spawn_file_actions_adddup2(&actions, fd, number);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment();
    std::vector<char*> argp, envp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid = -1;
    // The lambda captures locals by reference; that is valid because spawnFromLauncher returns
    // only after the lambda has run.
    int rc = spawnFromLauncher([&] { return posix_spawn(&pid, args[0].c_str(), &actions, &attr, argp.data(), envp.data()); });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// SIGKILL cannot be caught, so the blocking waitpid that follows returns, and it reaps the child
// so no zombie remains.
void endServer(int& socket, pid_t& pid)
{
    if (socket >= 0) {
        close(socket);
        socket = -1;
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        pid = -1;
    }
}

}
