// libFuzzer target: whatever bytes come in are opened as an audio file and
// read in pieces. No input may crash, hang, or touch memory out of bounds;
// a clear error is the only way out.

#include "av/Audio.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string& scratchPath()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/av-fuzz-" + std::to_string(getpid());
        std::atexit([] { std::remove(scratchPath().c_str()); });
        return p;
    }();
    return path;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratchPath();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    try {
        auto file = av::AudioFile::openForReading(foundation::URL::fileURL(path));
        int64_t length = file->length();
        av::PCMBuffer buffer(file->processingFormat(), 4096);
        for (int64_t start : { int64_t(0), length / 2, length - 100, length - 1, int64_t(10), length + 5, int64_t(-3) })
            file->read(buffer, start, 4096);
    } catch (const foundation::Error&) {
    }
    return 0;
}
