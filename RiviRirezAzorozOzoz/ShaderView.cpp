/*
 * Builds the hosted Metal view from the model and moves the model's uniform record forward once
 * per timer output. body reads the shader, the record and the error hook from the model and
 * subscribes tick to the timer. tick copies the values JavaScript set, adds the cumulative
 * increments, eases the spectrum toward a Gaussian-smoothed copy of the delivered bands, and
 * derives bass from the result.
 */
#include "ShaderView.h"

#include <cmath>
#include <numbers>
#include <cstdint>

ui::Element ShaderView::body() const
{
    // The handler captures this pointer so every tick reaches the same model.
    std::shared_ptr<UniformsModel> m = model.model();
    return ui::Element(MSLViewWrapper<Uniforms>(model->shader.get(), model->uniforms.get(), model->onError.get()))
        .onReceive(timer, [m](const ui::Date&) { tick(*m); })
        .ignoresSafeArea();
}

void ShaderView::tick(UniformsModel& model)
{
    if (model.isPaused.get())
        return;
    const Uniforms& pending = model.pendingUniforms;
    const FixedArray64<float> smoothed = gaussianSmooth(model.spectrum, 2, 1.0);
    model.uniforms.modify([&](Uniforms& u) {
        // A fixed step per tick, not measured time; paused ticks add nothing.
        u.iTime += 1.0f / 60.0f;

        u.iResolution = pending.iResolution;
        u.varFloat1 = pending.varFloat1;
        u.varFloat2 = pending.varFloat2;
        u.varFloat3 = pending.varFloat3;
        u.color1 = pending.color1;
        u.color2 = pending.color2;
        u.color3 = pending.color3;
        u.intensity1 = pending.intensity1;
        u.intensity2 = pending.intensity2;
        u.intensity3 = pending.intensity3;
        u.moveToMusic = pending.moveToMusic;

        // JavaScript's values are increments per frame.
        u.varCumulativeFloat1 += pending.varCumulativeFloat1;
        u.varCumulativeFloat2 += pending.varCumulativeFloat2;
        u.varCumulativeFloat3 += pending.varCumulativeFloat3;

        constexpr float easing = 0.3f;
        for (size_t i = 0; i < FixedArray64<float>::size(); ++i) {
            float c = u.spectrum[i];
            // Each tick closes 30 % of the gap. A band moving from 0 toward 1 reads 0.3, then
            // 0.51, then 0.657.
            u.spectrum[i] = c + (smoothed[i] - c) * easing;
        }
        float sum = 0;
        // bass is the mean of the first 14 eased bands, and cumulativeBass adds that mean on every
        // tick.
        for (size_t i = 0; i < 14; ++i)
            sum += u.spectrum[i];
        u.bass = sum / 14.0f;
        u.cumulativeBass += u.bass;
    });
}

FixedArray64<float> ShaderView::gaussianSmooth(const FixedArray64<float>& input, int radius, double sigma)
{
    if (radius < 1)
        return input;
    constexpr int count = static_cast<int>(FixedArray64<float>::size());
    // Taps further out than the array is long reach nothing, but their
    // weights still count in the normalisation.
    const int reach = radius < count ? radius : count - 1;
    // With radius 2 and 64 bands, reach is 2 and five weights are kept. With radius 100, reach is
    // 63: 127 taps are kept, but all 201 count in the total.
    double weights[2 * count - 1];
    double total = 0;
    const double norm = std::sqrt(2 * std::numbers::pi * sigma * sigma);
    for (int64_t d = -int64_t(radius); d <= radius; ++d) {
        // Dividing by norm cancels out in the normalisation below; only the relative weights
        // matter.
        double w = std::exp(-double(d * d) / (2 * sigma * sigma)) / norm;
        total += w;
        if (d >= -reach && d <= reach)
            weights[d + reach] = w;
    }
    for (int j = 0; j <= 2 * reach; ++j)
        weights[j] /= total;

    FixedArray64<float> result { 0.0f };
    for (int k = 0; k < count; ++k) {
        double acc = 0;
        for (int d = -reach; d <= reach; ++d) {
            int at = k + d;
            // Near the ends, neighbours outside the array are skipped. The first and last bands
            // therefore get less total weight.
            if (at >= 0 && at < count)
                acc += weights[d + reach] * static_cast<double>(input[at]);
        }
        result[k] = static_cast<float>(acc);
    }
    return result;
}
