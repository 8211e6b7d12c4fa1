#pragma once
// Where a thread goes when its owner lets go of it from the thread itself, or
// while work it must finish remains: instead of being detached, it is joined
// here once it ends, and the process's main waits for all such threads
// before it returns.

#include <thread>

namespace dispatch {

// Any thread: takes a running thread, to be joined once it ends. Never
// blocks on it.
void joinWhenDone(std::thread thread);

// Any thread but one handed over: waits until every thread handed over so
// far (and any they hand over while ending) has ended and been joined.
void joinThreadsLetGo();

}
