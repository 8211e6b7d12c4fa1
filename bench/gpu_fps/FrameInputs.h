#pragma once
// Per-frame shader inputs shared by both sides of the FPS comparison, so the
// Metal runtime and the GLSL reference draw the same frames.

#include <array>
#include <cmath>

namespace bench {

struct FrameInputs {
    float iTime = 0;
    float varFloat1 = 0.3f, varFloat2 = 0.5f, varFloat3 = 0.7f;
    std::array<float, 3> color1{0.9f, 0.3f, 0.2f};
    std::array<float, 3> color2{0.2f, 0.8f, 0.4f};
    std::array<float, 3> color3{0.2f, 0.4f, 1.0f};
    float intensity1 = 0.5f, intensity2 = 0.5f, intensity3 = 0.5f;
    float bass = 0;
    float cumulativeBass = 0;
    float moveToMusic = 1;
    std::array<float, 64> spectrum{};
};

// Music-like input at 60 frames per second: a falling spectrum with a kick
// twice a second and a wandering melody band.
class FrameInputGenerator {
public:
    FrameInputs next()
    {
        FrameInputs in = state_;
        in.iTime = float(frame_) / 60.0f;
        float beat = std::exp(-std::fmod(in.iTime, 0.5f) * 8.0f);
        float melody = 20.0f + 12.0f * std::sin(in.iTime * 0.7f);
        for (int i = 0; i < 64; ++i) {
            float fall = 4.0f * std::exp(-float(i) / 14.0f);
            float kick = i < 10 ? 3.0f * beat : 0.0f;
            float tone = 2.0f * std::exp(-std::pow((float(i) - melody) / 3.0f, 2.0f));
            in.spectrum[size_t(i)] = fall + kick + tone;
        }
        float sum = 0;
        for (int i = 0; i < 14; ++i) sum += in.spectrum[size_t(i)];
        in.bass = sum / 14.0f;
        state_.cumulativeBass += in.bass;
        in.cumulativeBass = state_.cumulativeBass;
        ++frame_;
        return in;
    }

private:
    FrameInputs state_;
    long frame_ = 0;
};

} // namespace bench
