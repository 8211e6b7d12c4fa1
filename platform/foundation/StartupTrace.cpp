/*
 * Writes the first mark of each stage with its monotonic time, once TESSIVANE_STARTUP_TRACE is
 * exactly "1".
 */
#include "StartupTrace.h"

#include "Console.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

namespace foundation {

void markStartup(const char* stage)
{
    // The environment is read only on the first call.
    static const bool enabled = [] {
        const char* value = std::getenv("TESSIVANE_STARTUP_TRACE");
        return value && std::string(value) == "1";
    }();
    if (!enabled)
        return;
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    static std::mutex mutex;
    static std::set<std::string> marked;
    {
        std::lock_guard lock(mutex);
        if (!marked.insert(stage).second)
            return;
    }
    // For example, 2 s and 500 ns gives 2000000500.
    printDiagnostic(std::string("startup: ") + stage + " " + std::to_string(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec));
}

}
