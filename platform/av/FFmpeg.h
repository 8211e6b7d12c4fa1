#pragma once
// Owning pointers for the FFmpeg objects the audio platform uses. Internal.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

#include <memory>

namespace av {

struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SwrContextFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextFree>;

// Before the first FFmpeg call of a file, export or converter: loads FFmpeg
// (it loads on first use, see foundation/LazyLibraries.h) and quiets its log
// lines about damaged input, which would flood standard error; every failure
// that matters reaches the caller as an error. Throws
// foundation::LibraryLoadError when FFmpeg cannot be loaded. Any thread.
void useFFmpeg();

}
