#include "av/FFmpeg.h"

#include <mutex>

namespace av {

void quietFFmpegLogging()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}
