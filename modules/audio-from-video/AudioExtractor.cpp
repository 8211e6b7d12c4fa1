#include "AudioExtractor.h"

#include "foundation/FileManager.h"
#include "foundation/UUID.h"

foundation::Error AudioExtractor::moduleError(const std::string& message)
{
    return foundation::Error(ErrorDomain, 0, foundation::Object { { foundation::Error::LocalizedDescriptionKey, message } });
}

void AudioExtractor::extractAudio(const std::string& videoURL, ExtractionResultHandler resultHandler) const
{
    // Not a file path: a plain path stays a URL without a scheme.
    auto url = foundation::URL::parse(videoURL);
    if (!url) {
        resultHandler(moduleError("Invalid video URL"));
        return;
    }
    auto asset = av::Asset::assetWithURL(*url);

    foundation::URL outputURL = foundation::temporaryDirectoryURL().appendingPathComponent(foundation::makeUUIDString() + ".m4a");
    try {
        foundation::removeItem(outputURL.path());
    } catch (const foundation::Error&) {
        // Usually nothing is there to remove.
    }

    auto session = av::AssetExportSession::create(asset, av::AssetExportSession::PresetAppleM4A);
    if (!session) {
        resultHandler(moduleError("Failed to create AVAssetExportSession"));
        return;
    }
    session->setOutputFileType(av::AssetExportSession::FileTypeAppleM4A);
    session->setOutputURL(outputURL);
    // The handler keeps the session alive until the export has finished.
    session->exportAsynchronously([session, resultHandler = std::move(resultHandler), outputURL] {
        exportCompletion(session, resultHandler, outputURL);
    });
}

void AudioExtractor::exportCompletion(const std::shared_ptr<av::AssetExportSession>& session, const ExtractionResultHandler& resultHandler,
    const foundation::URL& outputURL)
{
    using Status = av::AssetExportSession::Status;
    switch (session->status()) {
    case Status::Completed:
        resultHandler(outputURL);
        return;
    case Status::Failed:
    case Status::Cancelled:
        if (auto error = session->error()) {
            resultHandler(*error);
            return;
        }
        resultHandler(moduleError("Audio extraction failed"));
        return;
    case Status::Unknown:
    case Status::Waiting:
    case Status::Exporting:
        break;
    }
    // A completion never sees these; should one, the call still gets its answer.
    resultHandler(moduleError("Audio extraction failed"));
}
