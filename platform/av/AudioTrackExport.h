#pragma once
// Writing a media file's first audio track into a new M4A file, for export
// sessions. Internal.

#include <atomic>
#include <string>

namespace av {

struct AudioTrackExportDescription {
    std::string inputPath;  // a path checked by localMediaPath
    std::string outputPath; // created here; must not exist yet
    const std::atomic<bool>* cancelled { nullptr };
    std::atomic<float>* progress { nullptr };
};

// Copies an AAC track's packets unchanged, or encodes any other codec to
// AAC, into an MP4 container with the "M4A " brand. True once written;
// false when cancelled. Throws foundation::Error (AssetErrorDomain). Either
// way but success, the output file is removed again. Calling thread.
bool exportAudioTrackToM4A(const AudioTrackExportDescription& description);

}
