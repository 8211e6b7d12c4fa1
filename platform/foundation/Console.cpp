/*
 * Writes whole lines to standard output or standard error under one process-wide mutex, so lines
 * from threads of this process never interleave.
 */
#include "Console.h"

#include <mutex>
#include <unistd.h>

namespace foundation {

static std::mutex& consoleMutex()
{
    static std::mutex m;
    return m;
}

static void writeLine(int fd, const std::string& line)
{
    // The newline is added before locking, so line and ending go out in one write loop.
    std::string out = line;
    out += '\n';
    std::lock_guard lock(consoleMutex());
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        // A failed or zero-byte write drops the rest of the line unreported.
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void printLine(const std::string& line)
{
    writeLine(STDOUT_FILENO, line);
}

void printDiagnostic(const std::string& line)
{
    writeLine(STDERR_FILENO, line);
}

}
