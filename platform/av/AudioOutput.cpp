#include "av/AudioOutput.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace av {
namespace {

constexpr double RenderRate = 48000;
constexpr uint32_t RenderChannels = 2;

void quietALSA(const char*, int, const char*, int, const char*, ...) { }
void quietJACK(const char*) { }

}

bool portAudioReady()
{
    static bool ready = [] {
        // Probing the host APIs makes ALSA and JACK print about every device
        // they cannot reach; none of that is news to anyone.
        snd_lib_error_set_handler(quietALSA);
        jack_set_error_function(quietJACK);
        jack_set_info_function(quietJACK);
        return Pa_Initialize() == paNoError;
    }();
    return ready;
}

namespace {

foundation::Error engineError(AudioEngineError code, const std::string& description)
{
    return foundation::Error::make(AudioEngineErrorDomain, static_cast<long>(code), description);
}

// Planar scratch channels for one render.
struct Scratch {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    Scratch(uint32_t channelCount, uint32_t frames)
        : channels(channelCount, std::vector<float>(frames))
    {
        for (auto& c : channels)
            pointers.push_back(c.data());
    }
    uint32_t capacity() const { return channels.empty() ? 0 : static_cast<uint32_t>(channels[0].size()); }
};

class DeviceOutput final : public AudioOutput {
public:
    explicit DeviceOutput(OutputDescription description)
        : m_description(std::move(description))
        , m_scratch(m_description.format.channelCount, std::max<uint32_t>(m_description.quantum, 4096))
    {
    }
    ~DeviceOutput() override { stop(); }

    void start() override
    {
        PaDeviceIndex device = portAudioReady() ? Pa_GetDefaultOutputDevice() : paNoDevice;
        if (device == paNoDevice)
            throw engineError(AudioEngineError::NoOutputDevice, "There is no audio output device.");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        PaStreamParameters parameters {};
        parameters.device = device;
        parameters.channelCount = static_cast<int>(m_description.format.channelCount);
        parameters.sampleFormat = paFloat32;
        parameters.suggestedLatency = info ? info->defaultLowOutputLatency : 0.02;
        PaError status = Pa_OpenStream(&m_stream, nullptr, &parameters, m_description.format.sampleRate, m_description.quantum, paNoFlag, callback, this);
        if (status == paNoError) {
            status = Pa_StartStream(m_stream);
            if (status != paNoError) {
                Pa_CloseStream(m_stream);
                m_stream = nullptr;
            }
        }
        if (status != paNoError) {
            m_stream = nullptr;
            throw engineError(AudioEngineError::OutputFailed, std::string("The audio output device could not start: ") + Pa_GetErrorText(status) + ".");
        }
    }

    void stop() override
    {
        if (!m_stream)
            return;
        Pa_StopStream(m_stream); // returns after the last callback
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
    }

private:
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* context)
    {
        static_cast<DeviceOutput*>(context)->fill(static_cast<float*>(output), frames);
        return paContinue;
    }

    void fill(float* interleaved, unsigned long frames)
    {
        uint32_t channels = m_description.format.channelCount;
        while (frames > 0) {
            uint32_t run = static_cast<uint32_t>(std::min<unsigned long>(frames, m_scratch.capacity()));
            m_description.render(m_scratch.pointers.data(), run);
            for (uint32_t i = 0; i < run; ++i) {
                for (uint32_t c = 0; c < channels; ++c)
                    *interleaved++ = m_scratch.channels[c][i];
            }
            frames -= run;
        }
    }

    OutputDescription m_description;
    Scratch m_scratch;
    PaStream* m_stream { nullptr };
};

// A render thread of our own: paced by absolute deadlines (silent), or as fast
// as the engine renders (offline).
class ThreadOutput final : public AudioOutput {
public:
    explicit ThreadOutput(OutputDescription description)
        : m_description(std::move(description))
        , m_scratch(m_description.format.channelCount, m_description.quantum)
    {
    }
    ~ThreadOutput() override { stop(); }

    void start() override
    {
        m_quit = false;
        m_thread = std::thread([this] { m_description.mode == OutputMode::Offline ? runOffline() : runPaced(); });
    }

    void stop() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            m_wake.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void runPaced()
    {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const double period = m_description.quantum / m_description.format.sampleRate;
        std::unique_lock lock(m_mutex);
        for (int64_t rendered = 1; !m_quit; ++rendered) {
            lock.unlock();
            m_description.render(m_scratch.pointers.data(), m_description.quantum);
            lock.lock();
            // Deadlines from the start, not sleeps from now: no drift.
            auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rendered * period));
            m_wake.wait_until(lock, deadline, [&] { return m_quit; });
        }
    }

    void runOffline()
    {
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            lock.unlock();
            bool active = !m_description.active || m_description.active();
            if (active)
                m_description.render(m_scratch.pointers.data(), m_description.quantum);
            lock.lock();
            if (!active)
                m_wake.wait_for(lock, std::chrono::milliseconds(1), [&] { return m_quit; });
        }
    }

    OutputDescription m_description;
    Scratch m_scratch;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit { false };
    std::thread m_thread;
};

std::mutex modeMutex;
std::optional<OutputMode> chosenMode;

}

bool outputDeviceExists()
{
    return portAudioReady() && Pa_GetDefaultOutputDevice() != paNoDevice;
}

void setOutputMode(OutputMode mode)
{
    std::lock_guard lock(modeMutex);
    chosenMode = mode;
}

OutputMode outputMode()
{
    std::lock_guard lock(modeMutex);
    if (!chosenMode)
        chosenMode = outputDeviceExists() ? OutputMode::Device : OutputMode::Silent;
    return *chosenMode;
}

AudioFormat outputFormatFor(OutputMode mode)
{
    if (mode == OutputMode::Device && outputDeviceExists()) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(Pa_GetDefaultOutputDevice());
        if (info && info->maxOutputChannels > 0 && info->defaultSampleRate > 0)
            return { info->defaultSampleRate, static_cast<uint32_t>(std::min(info->maxOutputChannels, 2)) };
    }
    return { RenderRate, RenderChannels };
}

std::unique_ptr<AudioOutput> makeAudioOutput(OutputDescription description)
{
    if (description.mode == OutputMode::Device)
        return std::make_unique<DeviceOutput>(std::move(description));
    return std::make_unique<ThreadOutput>(std::move(description));
}

}
