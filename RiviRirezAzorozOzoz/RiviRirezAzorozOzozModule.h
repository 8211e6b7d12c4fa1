#pragma once
// The JavaScript module "RiviRirezAzorozOzoz": JavaScript's way to the audio
// processor. It plays one file through the current processor, reports every
// analysed block as "onAudioBuffer" and "onProgress", and hands the block's
// band values to the shader view that last received a shader.
//
// Threads: promise-returning functions on the framework's shared serial
// queue; "hello" and "currentTime" on the JavaScript thread;
// sendAnalysisEvents on the engine's tap thread; the shader view reference
// on the main thread only. The module takes no lock of its own.

#include "AudioProcessor.h"
#include "SpectrumDelivery.h"

#include "framework/Module.h"

#include <atomic>
#include <memory>
#include <vector>

class RiviRirezAzorozOzozModule final : public framework::Module, public ShaderViewRefHolder {
public:
    using Module::Module;

    // JS thread, once.
    framework::ModuleDefinition definition() override;

    // As the host goes: lets go of the current processor, which holds the
    // module; its engine stops with the others as the process ends.
    void onDestroy() override { m_audioProcessor.store(nullptr); }

    // Any thread: the processor every playback function acts on; none before
    // the first successful "init". Read and replaced whole, atomically.
    std::shared_ptr<AudioProcessor> audioProcessor() const { return m_audioProcessor.load(); }

    // Tap thread, once per analysed block: both events, then the band values
    // to the main queue (merged with those of blocks whose hand-off has not
    // run yet: the view gets the latest). Never waits.
    void sendAnalysisEvents(const std::vector<float>& rawMagnitudes, const std::vector<float>& bandMagnitudes,
        const std::vector<float>& bandFrequencies, float loudness, double currentTime);

    // Main thread.
    std::shared_ptr<RiviRirezAzorozOzoz> shaderViewRef() const override { return m_shaderViewRef; }
    void setShaderViewRef(std::shared_ptr<RiviRirezAzorozOzoz> view) override { m_shaderViewRef = std::move(view); }

private:
    std::shared_ptr<RiviRirezAzorozOzozModule> self();

    std::atomic<std::shared_ptr<AudioProcessor>> m_audioProcessor;
    std::shared_ptr<RiviRirezAzorozOzoz> m_shaderViewRef; // main thread only
    PendingSpectrum m_pendingSpectrum;
};
