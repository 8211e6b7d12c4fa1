/*
 * Hands the latest band values from the tap thread to the shader view. offer and take keep at most
 * one hand-off queued at a time, and deliverSpectrum cuts or pads the bands to 64 values.
 */
#include "SpectrumDelivery.h"

#include <algorithm>

FixedArray64<float> firstSixtyFourBands(const std::vector<float>& bandMagnitudes)
{
    FixedArray64<float> spectrum { 0.0f };
    // For example, 32 bands fill indices 0 to 31 and leave 32 to 63 at zero; 100 bands give only
    // their first 64.
    size_t count = std::min(bandMagnitudes.size(), FixedArray64<float>::size());
    std::copy_n(bandMagnitudes.begin(), count, spectrum.elements);
    return spectrum;
}

void deliverSpectrum(const std::weak_ptr<ShaderViewRefHolder>& module, const std::vector<float>& bandMagnitudes)
{
    auto holder = module.lock();
    if (!holder)
        return;
    FixedArray64<float> spectrum = firstSixtyFourBands(bandMagnitudes);
    if (auto view = holder->shaderViewRef())
        view->setSpectrum(spectrum);
}

bool PendingSpectrum::offer(std::vector<float> bandMagnitudes)
{
    m_latest.store(std::make_shared<const std::vector<float>>(std::move(bandMagnitudes)));
    // True only for the offer that turns the flag from false to true.
    return !m_queued.exchange(true);
}

std::shared_ptr<const std::vector<float>> PendingSpectrum::take()
{
    // Cleared first: bands offered from here on queue a hand-off of their own.
    m_queued.store(false);
    // A block offered between these two steps queues a new hand-off that may then find nothing.
    // The caller's null check covers that case.
    return m_latest.exchange(nullptr);
}
