#include "av/FFmpeg.h"

#include "foundation/LazyLibraries.h"

#include <mutex>

namespace av {

void useFFmpeg()
{
    // A failed load leaves the flag unset: the next use tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        foundation::loadLibraries("FFmpeg");
        av_log_set_level(AV_LOG_FATAL);
    });
}

}
