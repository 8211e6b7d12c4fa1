/*
 * Converts planar float frames from a file's format to the render format, copying straight through
 * when the rate matches and the channels need no remixing, and using libswresample otherwise. A
 * run opened by begin(n) expects n input frames and gives at most n scaled by the rate ratio and
 * rounded: convert ignores input past n, append drops output past that total, and flush feeds
 * zeros until the total is reached. finish ends a run that got fewer frames than announced. A mono
 * source is converted as one plane and copied to every output channel.
 */
#include "av/RateConverter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace av {

RateConverter::RateConverter(AudioFormat input, AudioFormat output)
    : m_input(input)
    , m_output(output)
{
    // A mono source is resampled as mono and then copied to every channel:
    // libswresample's own upmix would lower it by 3 dB.
    m_convertedChannels = input.channelCount == 1 ? 1 : output.channelCount;
    bool sameRate = input.sampleRate == output.sampleRate;
    // Passthrough: same rate, and either equal channel counts or a mono source, whose single plane
    // append copies to every channel.
    if (sameRate && input.channelCount == m_convertedChannels)
        return;
    useFFmpeg();

    AVChannelLayout in {};
    AVChannelLayout out {};
    av_channel_layout_default(&in, static_cast<int>(input.channelCount));
    av_channel_layout_default(&out, static_cast<int>(m_convertedChannels));
    SwrContext* context = nullptr;
    int status = swr_alloc_set_opts2(&context,
        &out, AV_SAMPLE_FMT_FLTP, static_cast<int>(std::lround(output.sampleRate)),
        &in, AV_SAMPLE_FMT_FLTP, static_cast<int>(std::lround(input.sampleRate)), 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (status < 0 || swr_init(context) < 0) {
        swr_free(&context);
        throw std::runtime_error("cannot set up the audio rate converter");
    }
    m_resampler.reset(context);
}

RateConverter::~RateConverter() = default;

// 44100 frames at 44.1 kHz become 48000 at 48 kHz; equal rates skip the rounding.
int64_t RateConverter::outputFrames(int64_t inputFrames, double inputRate, double outputRate)
{
    if (inputRate == outputRate)
        return inputFrames;
    return std::llround(static_cast<long double>(inputFrames) * outputRate / inputRate);
}

void RateConverter::begin(int64_t inputFrames)
{
    if (m_resampler) {
        // Drop whatever the last run left inside the resampler.
        swr_close(m_resampler.get());
        swr_init(m_resampler.get());
    }
    m_inputLeft = inputFrames;
    // The run's output total is fixed here from its full input length.
    m_outputLeft = outputFrames(inputFrames, m_input.sampleRate, m_output.sampleRate);
    m_inputGiven = 0;
    m_outputGiven = 0;
}

void RateConverter::append(uint8_t** converted, int64_t count, std::vector<std::vector<float>>& out)
{
    // Output beyond the run's total is dropped, so zeros from flush never add frames past it.
    count = std::min(count, m_outputLeft);
    if (count <= 0)
        return;
    if (out.size() != m_output.channelCount)
        out.resize(m_output.channelCount);
    for (uint32_t c = 0; c < m_output.channelCount; ++c) {
        // A single converted plane feeds every output channel.
        const float* from = reinterpret_cast<const float*>(converted[m_convertedChannels == 1 ? 0 : c]);
        out[c].insert(out[c].end(), from, from + count);
    }
    m_outputLeft -= count;
    m_outputGiven += count;
}

void RateConverter::resample(const uint8_t** input, int count, std::vector<std::vector<float>>& out)
{
    // The 16 extra frames give headroom over the resampler's estimate.
    int capacity = swr_get_out_samples(m_resampler.get(), count) + 16;
    m_scratch.resize(m_convertedChannels);
    std::vector<uint8_t*> planes(m_convertedChannels);
    for (uint32_t c = 0; c < m_convertedChannels; ++c) {
        m_scratch[c].resize(static_cast<size_t>(capacity));
        planes[c] = reinterpret_cast<uint8_t*>(m_scratch[c].data());
    }
    int produced = swr_convert(m_resampler.get(), planes.data(), capacity, input, count);
    if (produced > 0)
        append(planes.data(), produced, out);
}

// Pushes zeros through until the run's last frames are out.
void RateConverter::flush(std::vector<std::vector<float>>& out)
{
    if (!m_resampler)
        return;
    m_zeros.assign(256, 0.0f);
    // Each input plane points at the same block of zeros.
    std::vector<const uint8_t*> zeroPlanes(m_input.channelCount, reinterpret_cast<const uint8_t*>(m_zeros.data()));
    // The guard bounds flush at 4096 passes of 256 zero frames if the total is never reached.
    for (int guard = 0; m_outputLeft > 0 && guard < 4096; ++guard)
        resample(zeroPlanes.data(), static_cast<int>(m_zeros.size()), out);
}

void RateConverter::convert(const float* const* input, uint32_t frames, std::vector<std::vector<float>>& out)
{
    frames = static_cast<uint32_t>(std::min<int64_t>(frames, m_inputLeft));
    m_inputLeft -= frames;
    m_inputGiven += frames;
    // The float plane pointers are reinterpreted as the byte planes swr_convert and append take.
    const uint8_t** planes = const_cast<const uint8_t**>(reinterpret_cast<const uint8_t* const*>(input));
    if (!m_resampler)
        append(const_cast<uint8_t**>(planes), frames, out);
    else if (frames > 0)
        resample(planes, static_cast<int>(frames), out);
    // Once the announced input is all given, the tail is flushed in the same call.
    if (m_inputLeft == 0)
        flush(out);
}

void RateConverter::finish(std::vector<std::vector<float>>& out)
{
    m_inputLeft = 0;
    // The total is recomputed from input actually given: 1000 frames from 44.1 kHz to 48 kHz round
    // to 1088, less what is already out.
    m_outputLeft = std::max<int64_t>(0, outputFrames(m_inputGiven, m_input.sampleRate, m_output.sampleRate) - m_outputGiven);
    flush(out);
}

}
