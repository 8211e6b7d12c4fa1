#pragma once
// The recording's sound: what every running audio engine plays (through the
// output observer) and, when one is given, the microphone, mixed onto the
// recording's timeline at 48,000 Hz stereo. Each source is placed by the
// time its frames arrive and then followed frame by frame; a source that
// falls behind by more than half a second is placed again, one that runs
// ahead of real time (offline rendering) loses what is too early.
// The recorder's encoder thread.

#include "av/CaptureRing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace replay {

class SoundMixdown {
public:
    static constexpr int Rate = 48000;
    using Sink = std::function<void(const float* left, const float* right, size_t frames)>;

    explicit SoundMixdown(std::shared_ptr<av::CaptureRing> microphone = nullptr);
    ~SoundMixdown();
    SoundMixdown(const SoundMixdown&) = delete;
    SoundMixdown& operator=(const SoundMixdown&) = delete;

    // Takes what every source has now; `now` is the recording's time in frames.
    void drain(int64_t now);
    // Hands on the mix up to `end` (silence where nothing played) and forgets it.
    void commit(int64_t end, const Sink& sink);
    int64_t committed() const { return m_base; }

private:
    struct Source;
    void take(Source& source, int64_t now);
    void add(int64_t at, const float* stereo, size_t frames);

    std::vector<std::unique_ptr<Source>> m_sources;
    std::shared_ptr<av::CaptureRing> m_microphone;
    int64_t m_base { 0 };          // the timeline position of m_left[0]
    std::vector<float> m_left, m_right;
    std::vector<float> m_scratch;  // interleaved frames read from a ring
    std::vector<float> m_resampled;
};

}
