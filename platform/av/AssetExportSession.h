#pragma once
// Exporting an asset into a new file. The one preset, Apple M4A, writes the
// asset's first audio track, whole, into an .m4a file (an MP4 container with
// the "M4A " brand): packets copied unchanged when the track is already AAC,
// otherwise decoded and encoded to AAC (FFmpeg's native encoder). Either way
// the file plays exactly as many frames as the source track.
//
//   auto session = AssetExportSession::create(asset, AssetExportSession::PresetAppleM4A);
//   session->setOutputFileType(AssetExportSession::FileTypeAppleM4A);
//   session->setOutputURL(url);
//   session->exportAsynchronously([session] { use(session->status(), session->error()); });
//
// Threads: setters and getters from any thread. The export runs on a thread
// of its own (ExportThreads.h), which then calls the completion handler and
// lets it go.

#include "av/Asset.h"

#include "foundation/Error.h"
#include "foundation/URL.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace av {

class AssetExportSession : public std::enable_shared_from_this<AssetExportSession> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    enum class Status : long {
        Unknown = 0,
        Waiting = 1,
        Exporting = 2,
        Completed = 3,
        Failed = 4,
        Cancelled = 5,
    };

    static constexpr const char* PresetAppleM4A = "AVAssetExportPresetAppleM4A";
    static constexpr const char* FileTypeAppleM4A = "com.apple.m4a-audio";

    // Any thread. Nothing for a preset this platform does not have.
    static std::shared_ptr<AssetExportSession> create(std::shared_ptr<Asset> asset, const std::string& presetName);
    AssetExportSession(Passkey, std::shared_ptr<Asset> asset, std::string presetName);

    const std::shared_ptr<Asset>& asset() const { return m_asset; }
    const std::string& presetName() const { return m_presetName; }

    // Any thread, before the export starts; later changes are ignored.
    void setOutputFileType(const std::string& fileType);
    void setOutputURL(const foundation::URL& url);
    std::string outputFileType() const;
    std::optional<foundation::URL> outputURL() const;

    // Any thread, once (a second call is ignored). The output URL must be a
    // local file URL where no file exists yet. The handler runs once, on the
    // export's thread, after the export has completed, failed or been
    // cancelled; a failed or cancelled export leaves no file behind.
    void exportAsynchronously(std::function<void()> completionHandler);
    // Any thread: stops an export that has not finished yet.
    void cancelExport();

    // Any thread.
    Status status() const;
    // Why the export failed; nothing otherwise.
    std::optional<foundation::Error> error() const;
    // Fraction of the track written so far, 0 to 1.
    float progress() const { return m_progress.load(); }

private:
    void run(const std::function<void()>& completionHandler);
    void finish(Status status, std::optional<foundation::Error> error);

    const std::shared_ptr<Asset> m_asset;
    const std::string m_presetName;

    mutable std::mutex m_mutex;
    std::string m_outputFileType;
    std::optional<foundation::URL> m_outputURL;
    bool m_started { false };
    Status m_status { Status::Unknown };
    std::optional<foundation::Error> m_error;

    std::atomic<bool> m_cancelled { false };
    std::atomic<float> m_progress { 0 };
};

}
