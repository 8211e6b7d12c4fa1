#include "av/MediaInput.h"

#include "av/Asset.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace av {
namespace {

// The demuxers media assets are read with; playlists, concat lists and
// other formats that open further URLs stay out of reach.
constexpr const char* MediaContainers = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,mp3,wav,w64,flac,ogg,aac,aiff,caf";

// Files that are no media can keep a demuxer reading to their end in search
// of a frame (200 MB of zeros named .mp3: 13 s). While the streams' parameters
// are being read from packets, reading stops after this much. The bound is kept
// in the container's user data: the byte count to stop at, 0 for none.
constexpr int64_t StreamInfoBudgetBytes = 8 << 20;

int streamInfoBudgetSpent(void* opaque)
{
    auto* container = static_cast<const AVFormatContext*>(opaque);
    auto stopAt = reinterpret_cast<intptr_t>(container->opaque);
    return stopAt > 0 && container->pb && container->pb->bytes_read > stopAt;
}

foundation::Error error(AssetError code, const std::string& description)
{
    return assetError(static_cast<long>(code), description);
}

}

std::string quotedName(const std::string& text)
{
    return "\u201c" + text + "\u201d";
}

foundation::Error assetError(long code, const std::string& description)
{
    return foundation::Error::make(AssetErrorDomain, code, description);
}

std::string localMediaPath(const foundation::URL& url)
{
    const std::string& text = url.absoluteString();
    if (!url.isFileURL())
        throw error(AssetError::NotAFileURL, "Only local file URLs can be read as media, not " + quotedName(text) + ".");
    // filePath() takes only absolute local paths without an encoded NUL;
    // the message says which of these the URL breaks.
    auto filePath = url.filePath();
    if (!filePath) {
        if (!url.host().empty() && url.host() != "localhost")
            throw error(AssetError::NotAFileURL, "The file URL " + quotedName(text) + " names another host; only local files can be read.");
        // An escaped NUL would cut the path short and name another file.
        if (url.path().find('\0') != std::string::npos)
            throw error(AssetError::FileNotFound, "The file URL " + quotedName(text) + " names no file: its path holds a NUL character.");
        throw error(AssetError::NotAFileURL, "The file URL " + quotedName(text) + " has no absolute path.");
    }
    const std::string& path = *filePath;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == EACCES)
            throw error(AssetError::PermissionDenied, "The file " + quotedName(path) + " could not be opened: permission denied.");
        throw error(AssetError::FileNotFound, "The file " + quotedName(path) + " does not exist.");
    }
    if (!S_ISREG(info.st_mode))
        throw error(AssetError::NotARegularFile, "The path " + quotedName(path) + " is not a file (it is a directory or a device).");
    if (::access(path.c_str(), R_OK) != 0)
        throw error(AssetError::PermissionDenied, "The file " + quotedName(path) + " could not be opened: permission denied.");
    if (info.st_size == 0)
        throw error(AssetError::UnreadableMedia, "The file " + quotedName(path) + " is empty.");
    return path;
}

FormatContextPtr openLocalMedia(const std::string& path)
{
    useFFmpeg();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", MediaContainers, 0);
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        av_dict_free(&options);
        throw std::bad_alloc();
    }
    raw->interrupt_callback = AVIOInterruptCB { streamInfoBudgetSpent, raw };
    // The file: prefix keeps a path with a colon or a pipe from naming another protocol.
    int status = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0) {
        if (status == AVERROR(EACCES))
            throw error(AssetError::PermissionDenied, "The file " + quotedName(path) + " could not be opened: permission denied.");
        throw error(AssetError::UnreadableMedia, "The file " + quotedName(path) + " is not media that can be read.");
    }
    return FormatContextPtr(raw);
}

void findStreamInfo(AVFormatContext* container, const std::string& path)
{
    int64_t before = container->pb ? container->pb->bytes_read : 0;
    container->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(before + StreamInfoBudgetBytes));
    int status = avformat_find_stream_info(container, nullptr);
    container->opaque = nullptr;
    if (status < 0)
        throw error(AssetError::UnreadableMedia, "The file " + quotedName(path) + " is not media that can be read.");
}

}
