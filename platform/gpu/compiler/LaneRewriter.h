#pragma once
// Lane versions of fragment functions: each entry point that shades one
// pixel per call gets a twin that shades eight per call, written from the
// shader's syntax tree as C++ on the lane library (LaneLibrary.h). Values
// that differ per pixel become lane vectors, control flow that differs per
// pixel runs under masks, values the same for every pixel stay scalar.
// Whatever the rewrite cannot take leaves the shader on its scalar entries.
// Runs in the resident compiler, one compile at a time.

#include <string>
#include <vector>

namespace gpu::lanes {

// Parses the source file named in `arguments` (a clang++ command line
// without the program name, compiling in the current directory) and
// returns the text to append to it: the lane library, the lane functions
// and the lane entry points. Empty when no entry point could be rewritten;
// `why` then says what stopped it.
std::string laneEntries(const char* clangPath, const std::vector<std::string>& arguments, std::string& why);

}
