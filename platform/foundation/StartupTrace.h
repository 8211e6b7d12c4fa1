#pragma once
// Marks of the way from process start to the first frame on screen, for the
// start-up benchmark. With TESSIVANE_STARTUP_TRACE=1 in the environment each
// stage's first mark goes to standard error as "startup: STAGE NANOSECONDS"
// (CLOCK_MONOTONIC, comparable across processes); otherwise nothing
// happens. Any thread.

namespace foundation {

void markStartup(const char* stage);

}
