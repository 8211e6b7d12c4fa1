#pragma once
// The JavaScript module "AudioFromVideo": a video's audio into an M4A file
// in the temporary directory, answered with the new file's URL.
//
// Threads: "extractAudioFromVideo" on the framework's shared serial queue;
// its answer from there (early failures) or from the export's completion thread.

#include "AudioExtractor.h"

#include "framework/Module.h"

class AudioFromVideoModule final : public framework::Module {
public:
    using Module::Module;

    // JS thread, once.
    framework::ModuleDefinition definition() override;

    // Writes the outcome's console line, then settles the promise with it.
    static void handleExtractionResult(const ExtractionOutcome& outcome, const framework::Promise& promise);
};
