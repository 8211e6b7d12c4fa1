#pragma once
// A bench-only module (in the test runner) that times the road of an analysed
// block from the tap thread to JavaScript: it plays a file on a processor of
// its own whose analysis callback notes the time and then hands the block to
// the shader module's own sendAnalysisEvents, so the events take their usual
// way.

#include "AudioProcessor.h"

#include "framework/Module.h"

#include <map>
#include <memory>
#include <mutex>

class ShaderModuleBench : public framework::Module {
public:
    using Module::Module;
    framework::ModuleDefinition definition() override;

private:
    void playStamped(const std::string& urlString);
    std::optional<double> latency(double currentTime);

    std::shared_ptr<AudioProcessor> m_processor; // module queue only
    std::mutex m_lock;
    std::map<double, double> m_sentAt; // block time -> microseconds, guarded by m_lock
};
