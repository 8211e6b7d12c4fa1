#include "RiviRirezAzorozOzozModule.h"

#include "ShaderViewDeclaration.h"

#include "dispatch/Queue.h"

#include <optional>
#include <string>
#include <variant>

using foundation::Object;

namespace {

// An empty result that JavaScript never sees: present when there was a
// processor to act on, absent when there was none.
using OptionalEmpty = std::optional<std::monostate>;
constexpr std::monostate acted {};

}

std::shared_ptr<RiviRirezAzorozOzozModule> RiviRirezAzorozOzozModule::self()
{
    return std::static_pointer_cast<RiviRirezAzorozOzozModule>(shared_from_this());
}

// In the order of the module's table, the view type last.
framework::ModuleDefinition RiviRirezAzorozOzozModule::definition()
{
    return framework::ModuleDefinition()
        .name("RiviRirezAzorozOzoz")
        .constant("PI", 3.141592653589793)
        .events({ "onAudioBuffer", "onProgress" })
        .function("hello", [] { return std::string("Hello world 👋"); })
        .asyncFunction("init", [this](bool disableFFT) {
            // The analysis callback holds the module strongly: the module lives
            // at least as long as any of its processors.
            auto module = self();
            auto processor = AudioProcessor::create([module](const std::vector<float>& raw, const std::vector<float>& bands,
                                                        const std::vector<float>& frequencies, float loudness, double currentTime) {
                module->sendAnalysisEvents(raw, bands, frequencies, loudness, currentTime);
            });
            // The previous processor is only let go: its tap keeps it playing.
            m_audioProcessor.store(processor);
            // Takes effect at the processor's next engine set-up.
            if (disableFFT)
                processor->setEnableFFT(false);
        })
        .function("currentTime", [this]() -> std::optional<double> {
            auto processor = audioProcessor();
            if (!processor)
                return std::nullopt;
            return processor->currentTime();
        })
        .asyncFunction("load", [this](std::string urlString) -> OptionalEmpty {
            auto processor = audioProcessor();
            if (!processor)
                return std::nullopt;
            processor->loadFile(urlString);
            return acted;
        })
        .asyncFunction("setBandingOptions", [this](int64_t numBands, std::string bandingMethod) -> OptionalEmpty {
            auto processor = audioProcessor();
            if (!processor)
                return std::nullopt;
            // Any count and any name: the analysis decides what each gives.
            processor->setNumBands(numBands);
            processor->setBandingMethod(std::move(bandingMethod));
            return acted;
        })
        .asyncFunction("getMetadata", [](std::string urlString) {
            AudioMetadata metadata(urlString);
            return Object {
                { "duration", metadata.duration },
                { "sampleRate", metadata.sampleRate },
                { "totalSamples", metadata.totalSamples },
                { "channelCount", metadata.channelCount },
            };
        })
        .asyncFunction("play", [this]() -> OptionalEmpty {
            auto processor = audioProcessor();
            if (!processor)
                return std::nullopt;
            processor->startPlayback();
            return acted;
        })
        .asyncFunction("pause", [this]() -> OptionalEmpty {
            auto processor = audioProcessor();
            if (!processor)
                return std::nullopt;
            auto engine = processor->player()->engine();
            if (processor->metadata() && engine && engine->isRunning())
                processor->player()->pause();
            return acted;
        })
        .asyncFunction("seek", [this](double seconds) -> std::optional<double> {
            auto processor = audioProcessor();
            if (!processor)
                return std::nullopt;
            return processor->seekTo(seconds);
        })
        .view(framework::ViewDefinition::of<RiviRirezAzorozOzoz>("RiviRirezAzorozOzoz")
                  // The view that last received a shader is the one that follows the music.
                  .prop("shader", [this](const std::shared_ptr<RiviRirezAzorozOzoz>& view, std::string source) { setShaderProperty(*this, view, source); })
                  .prop("isPaused", [](const std::shared_ptr<RiviRirezAzorozOzoz>& view, bool paused) { setIsPausedProperty(*view, paused); })
                  .asyncFunction("updateUniforms", [](const std::shared_ptr<RiviRirezAzorozOzoz>& view, Object dictionary) { updateUniforms(*view, dictionary); })
                  .event("onError", [](RiviRirezAzorozOzoz& view) -> ViewEventDispatcher& { return *view.onError; }));
}

void RiviRirezAzorozOzozModule::sendAnalysisEvents(const std::vector<float>& rawMagnitudes, const std::vector<float>& bandMagnitudes,
    const std::vector<float>& bandFrequencies, float loudness, double currentTime)
{
    // Each list goes whole, in one buffer: JavaScript still receives arrays
    // of numbers.
    sendEvent("onAudioBuffer", Object {
                                   { "rawMagnitudes", foundation::Floats(rawMagnitudes) },
                                   { "bandMagnitudes", foundation::Floats(bandMagnitudes) },
                                   { "bandFrequencies", foundation::Floats(bandFrequencies) },
                                   { "loudness", loudness },
                                   { "currentTime", currentTime },
                               });
    sendEvent("onProgress", Object { { "currentTime", currentTime } });
    if (!m_pendingSpectrum.offer(bandMagnitudes))
        return; // the queued hand-off delivers these bands
    std::weak_ptr<RiviRirezAzorozOzozModule> weak = self();
    dispatch::mainQueue()->async([weak] {
        auto module = weak.lock();
        if (!module)
            return;
        auto bands = module->m_pendingSpectrum.take();
        if (bands)
            deliverSpectrum(std::weak_ptr<ShaderViewRefHolder>(module), *bands);
    });
}
