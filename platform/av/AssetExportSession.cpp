/*
 * Runs an M4A audio export of an asset on its own thread. A session is made only for the M4A
 * preset. Its output file type and URL can be set until the export starts, and
 * exportAsynchronously starts it once, marking it Waiting. The thread moves it to Exporting,
 * checks cancellation, the file type and the output URL, then passes paths and pointers to the
 * cancel flag and progress to the audio-track exporter. Every outcome is recorded through finish
 * before the completion handler runs, so the handler reads the final status and error.
 */
#include "av/AssetExportSession.h"

#include "av/AudioTrackExport.h"
#include "av/ExportThreads.h"
#include "av/MediaInput.h"

#include "foundation/Console.h"

#include <system_error>

namespace av {
namespace {

foundation::Error exportError(AssetError code, const std::string& description)
{
    return assetError(static_cast<long>(code), description);
}

std::string outputPathOf(const std::optional<foundation::URL>& url)
{
    if (!url)
        throw exportError(AssetError::InvalidOutput, "The export has no output URL.");
    const std::string& text = url->absoluteString();
    if (!url->isFileURL() || (!url->host().empty() && url->host() != "localhost"))
        throw exportError(AssetError::InvalidOutput, "The output URL " + quotedName(text) + " is not a local file URL.");
    std::string path = url->path();
    if (path.empty() || path.front() != '/' || path.back() == '/' || path.find('\0') != std::string::npos)
        throw exportError(AssetError::InvalidOutput, "The output URL " + quotedName(text) + " names no file that can be written.");
    return path;
}

}

std::shared_ptr<AssetExportSession> AssetExportSession::create(std::shared_ptr<Asset> asset, const std::string& presetName)
{
    // Any preset other than the M4A one, or no asset, gives no session.
    if (!asset || presetName != PresetAppleM4A)
        return nullptr;
    return std::make_shared<AssetExportSession>(Passkey {}, std::move(asset), presetName);
}

AssetExportSession::AssetExportSession(Passkey, std::shared_ptr<Asset> asset, std::string presetName)
    : m_asset(std::move(asset))
    , m_presetName(std::move(presetName))
{
}

void AssetExportSession::setOutputFileType(const std::string& fileType)
{
    std::lock_guard lock(m_mutex);
    // Once the export has started, the setting is ignored without error, so the running export
    // keeps the values it began with.
    if (!m_started)
        m_outputFileType = fileType;
}

void AssetExportSession::setOutputURL(const foundation::URL& url)
{
    std::lock_guard lock(m_mutex);
    if (!m_started)
        m_outputURL = url;
}

std::string AssetExportSession::outputFileType() const
{
    std::lock_guard lock(m_mutex);
    return m_outputFileType;
}

std::optional<foundation::URL> AssetExportSession::outputURL() const
{
    std::lock_guard lock(m_mutex);
    return m_outputURL;
}

AssetExportSession::Status AssetExportSession::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::optional<foundation::Error> AssetExportSession::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void AssetExportSession::cancelExport()
{
    // Only the atomic flag is set. A session that has not reached run yet finishes Cancelled
    // without touching any file, and a running export sees the flag through its description.
    m_cancelled.store(true);
}

void AssetExportSession::exportAsynchronously(std::function<void()> completionHandler)
{
    {
        std::lock_guard lock(m_mutex);
        // A second call returns at once, and its handler never runs.
        if (m_started)
            return;
        m_started = true;
        m_status = Status::Waiting;
    }
    // The thread holds the session until the handler has run, and the
    // handler until then only.
    auto self = shared_from_this();
    try {
        startExportThread([self, handler = completionHandler]() mutable {
            self->run(handler);
            handler = nullptr;
        });
    } catch (const std::system_error&) {
        // If no thread can start, the failure is recorded and the handler runs on the caller's
        // thread before this returns.
        finish(Status::Failed, exportError(AssetError::ExportFailed, "The export could not start: no thread is available."));
        if (completionHandler)
            completionHandler();
    }
}

void AssetExportSession::run(const std::function<void()>& completionHandler)
{
    {
        std::lock_guard lock(m_mutex);
        m_status = Status::Exporting;
    }
    try {
        if (m_cancelled.load()) {
            finish(Status::Cancelled, std::nullopt);
        } else {
            // The type is checked before the output URL, so a wrong type with a bad URL reports
            // the type.
            if (outputFileType() != FileTypeAppleM4A)
                throw exportError(AssetError::InvalidOutput, "The export's output file type " + quotedName(outputFileType()) + " is not one its preset writes.");
            AudioTrackExportDescription description;
            description.outputPath = outputPathOf(outputURL());
            description.inputPath = localMediaPath(m_asset->url());
            description.cancelled = &m_cancelled;
            description.progress = &m_progress;
            // A false return means the exporter stopped because of the cancel flag, so the status
            // is Cancelled, not Failed.
            if (exportAudioTrackToM4A(description))
                finish(Status::Completed, std::nullopt);
            else
                finish(Status::Cancelled, std::nullopt);
        }
    } catch (const foundation::Error& failure) {
        finish(Status::Failed, failure);
    } catch (const std::exception& failure) {
        finish(Status::Failed, exportError(AssetError::ExportFailed, std::string("The export failed: ") + failure.what() + "."));
    }
    if (!completionHandler)
        return;
    // A throwing handler is reported and its exception swallowed, so nothing escapes the export
    // thread.
    try {
        completionHandler();
    } catch (const std::exception& failure) {
        foundation::printDiagnostic(std::string("av: an export's completion handler threw: ") + failure.what());
    } catch (...) {
        foundation::printDiagnostic("av: an export's completion handler threw");
    }
}

void AssetExportSession::finish(Status status, std::optional<foundation::Error> error)
{
    // Status and error change together under the lock, so a reader never sees a new status paired
    // with an old error.
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_error = std::move(error);
}

}
