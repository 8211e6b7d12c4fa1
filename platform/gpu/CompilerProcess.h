#pragma once
// The app's side of the resident compiler process (tessivane-gpu-compiler):
// started on first use with a memory limit, given one compile at a time, and
// killed and started again when a compile overruns its time or the process
// dies. Any thread; compiles are serialized.

#include "gpu/ChildProcess.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace gpu {

class CompilerProcess {
public:
    CompilerProcess(std::string serverPath, std::string clangPath, size_t memoryBytes);
    ~CompilerProcess();
    CompilerProcess(const CompilerProcess&) = delete;
    CompilerProcess& operator=(const CompilerProcess&) = delete;

    // Whether the server executable exists.
    bool isAvailable() const;
    // Runs clang with `arguments` (no program name) in `workingDirectory`,
    // then disassembles `objectToInspect` (exit code 2 and the reason in
    // the output when its code is refused); nullopt when the server could
    // not be used at all.
    std::optional<ProcessResult> compile(const std::vector<std::string>& arguments, const std::string& workingDirectory, const std::string& objectToInspect, std::chrono::milliseconds timeLimit);

private:
    bool start();
    void stop();

    std::string m_serverPath;
    std::string m_clangPath;
    size_t m_memoryBytes;
    std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_socket = -1;
    int m_compiles = 0;
};

}
