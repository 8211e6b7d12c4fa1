/*
 * Exposes extractAudioFromVideo to JavaScript. Each call runs a fresh AudioExtractor and passes
 * its single outcome to handleExtractionResult, which logs it and then rejects the promise with
 * the error or resolves it with the file's absolute URL string.
 */
#include "AudioFromVideoModule.h"

#include "foundation/Console.h"

framework::ModuleDefinition AudioFromVideoModule::definition()
{
    return framework::ModuleDefinition()
        .name("AudioFromVideo")
        .asyncFunction("extractAudioFromVideo", [](std::string videoURL, framework::Promise promise) {
            // The promise is captured by value, so it outlives the async function's return.
            AudioExtractor().extractAudio(videoURL, [promise](const ExtractionOutcome& outcome) {
                handleExtractionResult(outcome, promise);
            });
        });
}

void AudioFromVideoModule::handleExtractionResult(const ExtractionOutcome& outcome, const framework::Promise& promise)
{
    if (const auto* error = std::get_if<foundation::Error>(&outcome)) {
        foundation::printLine("Error: " + error->localizedDescription());
        promise.reject(*error);
        return;
    }
    const auto& url = std::get<foundation::URL>(outcome);
    foundation::printLine("Audio extraction successful. Audio file saved at " + url.absoluteString());
    promise.resolve(url.absoluteString());
}
