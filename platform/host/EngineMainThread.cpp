#include "EngineMainThread.h"

#include "dispatch/RunLoop.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

// Exported by the engine library, absent from its C API headers. Binds the
// engine's main thread and main run loop to the calling thread; that must be
// the process's main thread, since the run loop of another thread dies with
// it while the engine keeps pointing at it.
namespace WTF {
void initializeMainThread();
}

namespace host {

namespace {

std::once_flag setUpFlag;
std::atomic<bool> setUp { false };

// Static initialisation of the executable runs on the main thread, before
// main() and so before the first context.
[[maybe_unused]] const bool setUpAtStart = [] {
    ensureEngineMainThread();
    return true;
}();

}

void ensureEngineMainThread()
{
    if (dispatch::isMainThread()) {
        std::call_once(setUpFlag, [] {
            WTF::initializeMainThread();
            setUp = true;
        });
        return;
    }
    if (!setUp)
        throw std::logic_error("the JavaScript engine's main thread is not set up: create the first runtime on the main thread");
}

}
