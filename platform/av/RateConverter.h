#pragma once
// Converts a run of frames (one scheduled segment of a file) from the file's
// format to a player's output format: the rate with libswresample, a mono
// source to every output channel at unit gain, other channel counts by
// libswresample's remix. A run of n input frames gives exactly
// round(n * outputRate / inputRate) frames: the resampler's tail is flushed
// with zero frames and cut there. One thread at a time (the player's feeder).

#include "av/Audio.h"
#include "av/FFmpeg.h"

#include <vector>

namespace av {

class RateConverter {
public:
    RateConverter(AudioFormat input, AudioFormat output);
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    // Starts a run of `inputFrames` frames, dropping what is left of the last.
    void begin(int64_t inputFrames);
    // Converts the next `frames` frames of the run and appends the result to
    // `out` (one vector per output channel). The call that completes the run
    // also gives the tail.
    void convert(const float* const* input, uint32_t frames, std::vector<std::vector<float>>& out);
    // Ends the run early, after the frames given so far (a file that turned
    // out shorter), and appends the tail for those.
    void finish(std::vector<std::vector<float>>& out);

    static int64_t outputFrames(int64_t inputFrames, double inputRate, double outputRate);

private:
    void append(uint8_t** converted, int64_t count, std::vector<std::vector<float>>& out);
    void resample(const uint8_t** input, int count, std::vector<std::vector<float>>& out);
    void flush(std::vector<std::vector<float>>& out);
    AudioFormat m_input;
    AudioFormat m_output;
    uint32_t m_convertedChannels; // channels that come out of the resampler
    SwrContextPtr m_resampler;    // null when nothing but copying is needed
    int64_t m_inputLeft { 0 };
    int64_t m_outputLeft { 0 };
    int64_t m_inputGiven { 0 };
    int64_t m_outputGiven { 0 };
    std::vector<std::vector<float>> m_scratch;
    std::vector<float> m_zeros;
};

}
