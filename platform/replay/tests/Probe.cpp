/*
 * Runs ffprobe through a shell pipe and returns its standard output as text, or nothing when the
 * pipe cannot open.
 */
#include "Probe.h"

#include <cstdio>

namespace replaytest {

std::string probe(const std::string& arguments)
{
    std::string text;
    FILE* pipe = popen(("ffprobe -v error " + arguments).c_str(), "r");
    if (!pipe)
        return text;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

}
