#pragma once
// Shared libraries that load on first use. The media, drawing and vision
// libraries are not loaded when the process starts: the build stands in for
// their functions (cmake/LazyLibraries.cmake), and the first call of one of
// them loads the whole set. Code that starts using a set calls
// loadLibraries() first, so that a missing library is an error it can report
// rather than a failure inside a call that cannot return one.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace foundation {

class LibraryLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any thread. Loads the set named `setName` ("FFmpeg", "Cairo", ...) once;
// later calls return at once. Throws LibraryLoadError naming the library that
// could not be loaded and why (a failed load is tried again by the next call).
// A set the build links directly, or does not have, needs no loading.
void loadLibraries(const std::string& setName);

// Any thread. The files the set loads, in order; empty for a set the build
// links directly or does not have.
std::vector<std::string> librariesOf(const std::string& setName);

// Before the set loads, from tests: loads `path` in place of the library
// `library` (its file name, as in "libavformat.so.59") of any set.
void replaceLibraryPath(const std::string& library, const std::string& path);

// --- for the generated stand-ins ---

struct LazySymbol {
    const char* name;
    size_t library; // index into the set's libraries
};

struct LazyLibrarySet {
    const char* name;
    std::span<const char* const> libraries; // in load order
    std::span<const LazySymbol> symbols;
    void** slots; // one per symbol: where its stand-in jumps
};

// Load time.
void registerLazyLibrarySet(LazyLibrarySet& set);
// Any thread, from a stand-in's first call: loads the set, fills the slot and
// returns the function. A set that cannot load ends the process with a
// diagnostic and status 127, as a library missing at exec would: the caller
// has no way to hear of it.
void* resolveLazySymbol(LazyLibrarySet& set, size_t index) noexcept;

}
