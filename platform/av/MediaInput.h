#pragma once
// Opening a local media file for demuxing, shared by assets and their export
// sessions. Internal.

#include "av/FFmpeg.h"

#include "foundation/Error.h"
#include "foundation/URL.h"

#include <string>

namespace av {

// The file's path when the URL names a readable regular file on this host;
// otherwise throws foundation::Error (AssetErrorDomain) saying why.
std::string localMediaPath(const foundation::URL& url);

// Opens the file at a path from localMediaPath: the file protocol only, and
// only containers that open no further URLs. Throws foundation::Error
// (AssetErrorDomain) when it is no media that can be read.
FormatContextPtr openLocalMedia(const std::string& path);

// Reads the streams' parameters from the first packets, for containers whose
// headers do not say everything; gives up after a few megabytes. Throws as
// openLocalMedia does.
void findStreamInfo(AVFormatContext* container, const std::string& path);

// “text”, as the platform's descriptions quote names.
std::string quotedName(const std::string& text);

foundation::Error assetError(long code, const std::string& description);

}
