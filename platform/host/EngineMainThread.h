#pragma once
// The JavaScript engine keeps a main thread of its own, with a run loop on the
// process's default GLib main context (which dispatch's main run loop
// dispatches). Its C API never sets that up, yet engine code reaches for it:
// the full collection's timer builds a timer on the main run loop, through a
// null pointer when nobody set it up. It is set up once per process, on the
// process's main thread, as the program starts (before main(), so before any
// engine context, whatever thread creates it).

namespace host {

// Any thread; Runtime::create calls it before making a context. Sets the
// engine's main thread up if that has not happened yet, which only the main
// thread may do: elsewhere it throws std::logic_error.
void ensureEngineMainThread();

}
