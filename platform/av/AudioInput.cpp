/*
 * Captures the default PortAudio input device as float32 at its default rate, with at most two
 * channels, writing each callback's interleaved frames into a CaptureRing sized in seconds.
 * startDefault builds the object and ring, opens and starts the stream, and records the stream
 * only after it starts; the destructor stops and closes it.
 */
#include "av/AudioInput.h"

#include "av/AudioOutput.h"

#include "foundation/Error.h"

#include <portaudio.h>

#include <algorithm>
#include <cmath>

namespace av {

namespace {
foundation::Error inputError(AudioInputError code, const std::string& description)
{
    return foundation::Error::make(AudioInputErrorDomain, static_cast<long>(code), description);
}
}

std::unique_ptr<AudioInput> AudioInput::startDefault(double ringSeconds)
{
    PaDeviceIndex device = portAudioReady() ? Pa_GetDefaultInputDevice() : paNoDevice;
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    // A PortAudio setup failure counts as no device, and !(rate > 0) also rejects a NaN rate.
    if (!info || info->maxInputChannels < 1 || !(info->defaultSampleRate > 0))
        throw inputError(AudioInputError::NoInputDevice, "There is no audio input device.");
    auto input = std::make_unique<AudioInput>(Passkey());
    // Example: a mono microphone gives 1 channel and a six-channel interface gives 2.
    input->m_channels = static_cast<uint32_t>(std::min(info->maxInputChannels, 2));
    double rate = info->defaultSampleRate;
    // Example: 48000 Hz with the default 2 s gives 96000 frames; ringSeconds below 0.1 is raised
    // to 0.1, which gives 4800 frames.
    input->m_ring = std::make_shared<CaptureRing>(rate, static_cast<uint32_t>(std::ceil(rate * std::max(ringSeconds, 0.1))));
    PaStreamParameters parameters {};
    parameters.device = device;
    parameters.channelCount = static_cast<int>(input->m_channels);
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = info->defaultLowInputLatency;
    PaStream* stream = nullptr;
    // A captureless lambda converts to the plain function pointer that Pa_OpenStream takes,
    // adapting callback's looser parameter types.
    auto trampoline = [](const void* in, void* out, unsigned long frames, const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* context) {
        return callback(in, out, frames, time, flags, context);
    };
    PaError status = Pa_OpenStream(&stream, &parameters, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag, trampoline, input.get());
    if (status == paNoError) {
        status = Pa_StartStream(stream);
        if (status != paNoError)
            Pa_CloseStream(stream);
    }
    if (status != paNoError)
        throw inputError(AudioInputError::InputFailed, std::string("The audio input device could not start: ") + Pa_GetErrorText(status) + ".");
    // Set only after a successful start. If startDefault throws, the unique_ptr frees the object
    // with m_stream still null, so the destructor skips PortAudio.
    input->m_stream = stream;
    return input;
}

AudioInput::~AudioInput()
{
    if (!m_stream)
        return;
    Pa_StopStream(m_stream); // returns after the last callback
    Pa_CloseStream(m_stream);
}

int AudioInput::callback(const void* input, void*, unsigned long frames, const void*, unsigned long, void* context)
{
    auto* self = static_cast<AudioInput*>(context);
    if (input)
        self->m_ring->writeInterleaved(static_cast<const float*>(input), self->m_channels, static_cast<uint32_t>(frames));
    return paContinue;
}

}
