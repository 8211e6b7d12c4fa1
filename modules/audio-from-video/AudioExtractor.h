#pragma once
// Pulls a video's audio into a new M4A file in the temporary directory,
// through an export session with the Apple M4A preset.
//
// Threads: extractAudio on the caller's thread (the framework's queue);
// exportCompletion on the export's completion thread.

#include "av/AssetExportSession.h"

#include "foundation/Error.h"
#include "foundation/URL.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>

// The URL of the written file, or why there is none.
using ExtractionOutcome = std::variant<foundation::URL, foundation::Error>;
using ExtractionResultHandler = std::function<void(const ExtractionOutcome&)>;

class AudioExtractor {
public:
    static constexpr const char* ErrorDomain = "app.tessivane.AudioFromVideo";

    // Calls the handler exactly once: at once for a text that is no URL or
    // when no export session can be made, otherwise from the export's completion.
    void extractAudio(const std::string& videoURL, ExtractionResultHandler resultHandler) const;

    // Turns the finished session's status and error into the outcome.
    static void exportCompletion(const std::shared_ptr<av::AssetExportSession>& session, const ExtractionResultHandler& resultHandler,
        const foundation::URL& outputURL);

    // The module's own errors: its domain, code 0, the message as description.
    static foundation::Error moduleError(const std::string& message);
};
