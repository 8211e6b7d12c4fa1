#include "SpectrumDelivery.h"

#include <algorithm>

FixedArray64<float> firstSixtyFourBands(const std::vector<float>& bandMagnitudes)
{
    FixedArray64<float> spectrum { 0.0f };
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
