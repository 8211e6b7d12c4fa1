/*
 * Measures how long an analysed audio block takes to reach JavaScript. playStamped looks up the
 * RiviRirezAzorozOzoz module through the app context and starts playback on a new audio processor.
 * That processor's analysis callback stamps the current time in m_sentAt, keyed by the block's
 * currentTime, then forwards the block to the module's sendAnalysisEvents. latency, called with
 * that same block time, turns the stamp into elapsed microseconds. m_lock guards m_sentAt because
 * the callback and latency run on different threads.
 */
#include "ShaderModuleBench.h"

#include "RiviRirezAzorozOzozModule.h"

#include "foundation/Error.h"
#include "framework/AppContext.h"

#include <chrono>

namespace {

double microsecondsNow()
{
    // steady_clock never goes backwards, but its epoch is unspecified, so only differences between
    // two calls mean anything.
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}

void ShaderModuleBench::playStamped(const std::string& urlString)
{
    auto context = appContext();
    auto module = std::dynamic_pointer_cast<RiviRirezAzorozOzozModule>(context ? context->module("RiviRirezAzorozOzoz") : nullptr);
    if (!module)
        throw foundation::Error::make("ShaderModuleBench", 0, "the module RiviRirezAzorozOzoz is not there");
    // The callback holds a shared pointer to the bench, so the bench stays alive while the
    // processor can still call it.
    auto self = std::static_pointer_cast<ShaderModuleBench>(shared_from_this());
    m_processor = AudioProcessor::create([self, module](const std::vector<float>& raw, const std::vector<float>& bands,
                                             const std::vector<float>& frequencies, float loudness, double currentTime) {
        {
            std::lock_guard lock(self->m_lock);
            // The stamp is taken before sendAnalysisEvents, so the measured time includes the send
            // itself.
            self->m_sentAt[currentTime] = microsecondsNow();
        }
        module->sendAnalysisEvents(raw, bands, frequencies, loudness, currentTime);
    });
    m_processor->loadFile(urlString);
    m_processor->startPlayback();
}

std::optional<double> ShaderModuleBench::latency(double currentTime)
{
    // The time is read before taking the lock, so any wait for the callback to release m_lock is
    // not counted.
    double now = microsecondsNow();
    std::lock_guard lock(m_lock);
    auto sent = m_sentAt.find(currentTime);
    if (sent == m_sentAt.end())
        return std::nullopt;
    double microseconds = now - sent->second;
    // Erasing through the found entry also drops older blocks that were never asked about, which
    // keeps the map from growing. With stamps at 1.00, 1.02 and 1.04, calling latency(1.02) leaves
    // only 1.04.
    m_sentAt.erase(m_sentAt.begin(), std::next(sent));
    return microseconds;
}

framework::ModuleDefinition ShaderModuleBench::definition()
{
    return framework::ModuleDefinition()
        .name("ShaderModuleBench")
        .function("now", [] { return microsecondsNow(); })
        .asyncFunction("playStamped", [this](std::string urlString) { playStamped(urlString); })
        .asyncFunction("stop", [this] {
            // If stop is called before playStamped, there is no processor yet and nothing happens.
            if (m_processor)
                m_processor->player()->pause();
        })
        // JS thread, from an "onAudioBuffer" listener: microseconds since the
        // analysis callback of the block with this time began.
        .function("latency", [this](double currentTime) { return latency(currentTime); });
}
