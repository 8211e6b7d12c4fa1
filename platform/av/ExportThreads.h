#pragma once
// The threads that exports run on, owned rather than detached: each start
// joins the threads that have finished since, and the process's exit joins
// the ones still running, so an export that has begun writing completes (and
// its handler runs) before static objects go away. Any thread.

#include <functional>

namespace av {

// Runs `body` on a new thread of its own. Throws std::system_error when no
// thread can be made.
void startExportThread(std::function<void()> body);

}
