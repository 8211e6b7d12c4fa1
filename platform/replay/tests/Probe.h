#pragma once
// What ffprobe says of a written movie, for the recorder's tests.

#include <string>

namespace replaytest {

// Runs `ffprobe -v error ARGUMENTS` and returns what it printed.
std::string probe(const std::string& arguments);

}
