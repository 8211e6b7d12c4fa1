#pragma once
// Media assets: a media file named by a URL, read with FFmpeg. Making an
// asset reads nothing; the first question about it (its duration, its
// tracks) reads the file's headers once, synchronously, and every later one
// gets the same answers.
//
// Only local file URLs are read, as for audio files: a URL of another scheme,
// another host or no scheme at all (a plain path) names no readable media.
// FFmpeg only reads through its file protocol, from known containers (no
// playlists or other formats that open further URLs).
//
// Threads: any; the first read blocks its caller until the headers are read.

#include "av/MediaTime.h"

#include "foundation/Error.h"
#include "foundation/URL.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace av {

// The errors of assets and their export: domain and codes.
inline constexpr const char* AssetErrorDomain = "av.Asset";
enum class AssetError : long {
    NotAFileURL = 1,       // no scheme, another scheme, or a file URL of another host
    FileNotFound = 2,
    NotARegularFile = 3,   // a directory, a device, ...
    PermissionDenied = 4,
    UnreadableMedia = 5,   // empty, not media, or a container that is not read
    NoAudioTrack = 6,      // an export that needs audio, of an asset without any
    FileAlreadyExists = 7, // an export's output file exists
    InvalidOutput = 8,     // no output URL, not a local file URL, or an unknown file type
    ExportFailed = 9,      // decoding, encoding or writing failed
};

// One track of an asset, in file order.
struct AssetTrack {
    enum class MediaType { Audio, Video, Other };
    int trackID { 0 };      // the index of the stream in the file
    MediaType mediaType { MediaType::Other };
    std::string codecName;  // FFmpeg's name of the codec ("aac", "opus", ...)
    MediaTime duration;     // invalid when the file does not say
};

class Asset {
public:
    // Any thread: an asset for any URL; nothing is read yet.
    static std::shared_ptr<Asset> assetWithURL(const foundation::URL& url);
    virtual ~Asset() = default;

    const foundation::URL& url() const { return m_url; }

    // The length of the whole asset (its longest track): invalid when the URL
    // names no readable media, indefinite when the media has no known end.
    MediaTime duration() const;
    std::vector<AssetTrack> tracks() const;
    // Nothing when the URL names readable media; else why not.
    std::optional<foundation::Error> loadError() const;

protected:
    explicit Asset(foundation::URL url) : m_url(std::move(url)) { }

private:
    struct Loaded {
        MediaTime duration;
        std::vector<AssetTrack> tracks;
        std::optional<foundation::Error> error;
    };
    const Loaded& load() const;

    foundation::URL m_url;
    mutable std::once_flag m_loadOnce;
    mutable Loaded m_loaded;
};

// An asset made from a URL, with no options.
class URLAsset final : public Asset {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Any thread.
    static std::shared_ptr<URLAsset> create(const foundation::URL& url);
    URLAsset(Passkey, foundation::URL url) : Asset(std::move(url)) { }
};

}
