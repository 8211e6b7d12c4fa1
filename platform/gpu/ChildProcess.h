#pragma once
// Runs the tools of the shader compiler (clang, the linker, objdump) as child
// processes with a time and memory limit, a fixed environment and captured
// output. Any thread.

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace gpu {

struct ProcessLimits {
    std::chrono::milliseconds wallTime { 30000 };
    int cpuSeconds = 30;
    size_t memoryBytes = size_t(4) << 30;
    // Tools that only read our own output (the linker, objdump) skip the
    // CPU and memory limits and the extra start-up they cost.
    bool resourceLimits = true;
};

struct ProcessResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // when it exited
    int signal = 0; // when a signal ended it
    std::string output; // standard output and error, interleaved
    bool succeeded() const { return started && !timedOut && signal == 0 && exitCode == 0; }
};

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workingDirectory, const ProcessLimits& limits);

// The shader helper executable: next to the running program, or where the
// build put it.
const std::string& helperExecutablePath();
// The resident compiler executable, found the same way; empty when this
// build has none.
const std::string& compilerExecutablePath();

// Runs `spawn` (a posix_spawn of a long-lived child) on one thread that lives
// as long as the process. Children that ask to die with their parent
// (PR_SET_PDEATHSIG) are tied to the thread that started them; starting them
// all from this thread ties them to the app, not to a queue's passing thread.
int spawnFromLauncher(const std::function<int()>& spawn);

// Starts a long-lived server child from the launcher thread: standard input
// and output on /dev/null, each (descriptor, number) of `descriptors` placed
// at its number, default signal handling, the fixed environment. Returns
// posix_spawn's result (0 on success) and sets `pid`.
int spawnServer(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& descriptors, pid_t& pid);

// Closes the socket to a server child, kills the child and reaps it; both
// are reset to -1. Either may already be -1.
void endServer(int& socket, pid_t& pid);

// The minimal environment given to every child (no inherited variables that
// could change what the tools do).
std::vector<std::string> childEnvironment();

}
