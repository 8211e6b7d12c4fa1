#pragma once
// The app's side of the resident compiler process (tessivane-gpu-compiler):
// started on first use with a memory limit, confined to the directories it
// is given, given one compile at a time, and killed and started again when a
// compile overruns its time or the process dies. Any thread; compiles are
// serialized.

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
    struct Configuration {
        std::string serverPath;
        std::string clangPath;
        size_t memoryBytes = size_t(4) << 30;
        // All the compiler may read: the header and its precompiled form.
        std::string readableDirectory;
        // All it may read and write: where compiles take place.
        std::string workDirectory;
        // Off only to test the confinement on its own.
        bool sourceChecks = true;
    };
    explicit CompilerProcess(Configuration configuration);
    ~CompilerProcess();
    CompilerProcess(const CompilerProcess&) = delete;
    CompilerProcess& operator=(const CompilerProcess&) = delete;

    // Whether the server executable exists.
    bool isAvailable() const;
    // Runs clang with `arguments` (no program name) in `workingDirectory`
    // (inside the work directory), then disassembles `objectToInspect` (exit
    // code 2 and the reason in the output when its code is refused; 3 when
    // the process could not be confined); nullopt when the server could not
    // be used at all.
    std::optional<ProcessResult> compile(const std::vector<std::string>& arguments, const std::string& workingDirectory, const std::string& objectToInspect, std::chrono::milliseconds timeLimit);

private:
    bool start();
    void stop();

    Configuration m_config;
    std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_socket = -1;
    int m_compiles = 0;
};

}
