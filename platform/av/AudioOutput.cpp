/*
 * Provides the output back ends chosen by makeAudioOutput. DeviceOutput renders inside a PortAudio
 * stream callback, and ThreadOutput renders on its own thread, either paced against a clock or
 * back to back. Both pull audio through the description's render callback into planar Scratch
 * buffers. Each counts renders while active() reports nothing playing, parks after
 * ParkAfterRenders of them and calls parked(); wake() restarts it. stop, which each destructor
 * also runs, closes the stream or joins the thread. Process-wide state covers one-time PortAudio
 * setup, the chosen output mode and relaxed render counters.
 */
#include "av/AudioOutput.h"
#include "av/Wakeup.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace av {
namespace {

constexpr double RenderRate = 48000;
constexpr uint32_t RenderChannels = 2;
// Renders of silence, with nothing playing, before a real-time output parks:
// about a quarter of a second at the default quantum.
constexpr uint32_t ParkAfterRenders = 40;

// Shared by every output in the process and relaxed because they are only statistics. Only
// runPaced adds to the render and late counts, and noteStarvedRender is the only writer of the
// starved count.
std::atomic<uint64_t> renderCount { 0 };
std::atomic<uint64_t> lateRenderCount { 0 };
std::atomic<uint64_t> starvedRenderCount { 0 };

void quietALSA(const char*, int, const char*, int, const char*, ...) { }
void quietJACK(const char*) { }

}

bool portAudioReady()
{
    // A function-local static is initialised once even with concurrent callers, so Pa_Initialize
    // runs at most once and its result is kept for the life of the process.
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
        // The channel vectors are not resized after construction, so these pointers stay valid for
        // the Scratch's life.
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
        // With startParked the stream is opened but not started, so the first start is wake's
        // Pa_StartStream.
        if (status == paNoError && m_description.startParked) {
            m_parked = true; // opened, started by the first wake
            return;
        }
        if (status == paNoError) {
            status = Pa_StartStream(m_stream);
            if (status != paNoError) {
                Pa_CloseStream(m_stream);
                m_stream = nullptr;
            }
        }
        // Covers both an open failure and a start failure; m_stream is cleared so stop and wake
        // find no stream.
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

    void wake() override
    {
        if (!m_stream || !m_parked.load())
            return;
        // The callback returned paComplete when it parked, and the stream must be stopped before
        // it can be started again.
        Pa_StopStream(m_stream); // completed or never started: returns at once
        m_parked = false;
        // The counter is above ParkAfterRenders here; without the reset, the next idle render
        // would park at once.
        m_idleRenders = 0;
        Pa_StartStream(m_stream);
    }

private:
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* context)
    {
        auto* self = static_cast<DeviceOutput*>(context);
        // Nothing plays for a while: the stream completes, and its thread
        // ends until a player plays again.
        if (self->m_description.active && !self->m_description.active()) {
            // Parks on the 41st consecutive idle render; without an active callback the stream
            // never parks.
            if (++self->m_idleRenders > ParkAfterRenders) {
                self->m_parked = true;
                if (self->m_description.parked)
                    self->m_description.parked();
                // The last buffer is zeroed rather than rendered, so nothing new plays once the
                // stream completes.
                std::fill_n(static_cast<float*>(output), frames * self->m_description.format.channelCount, 0.0f);
                return paComplete;
            }
        } else {
            self->m_idleRenders = 0;
        }
        self->fill(static_cast<float*>(output), frames);
        return paContinue;
    }

    void fill(float* interleaved, unsigned long frames)
    {
        uint32_t channels = m_description.format.channelCount;
        while (frames > 0) {
            // Example: a 10000-frame request with a 4096-frame scratch renders as runs of 4096,
            // 4096 and 1808.
            uint32_t run = static_cast<uint32_t>(std::min<unsigned long>(frames, m_scratch.capacity()));
            m_description.render(m_scratch.pointers.data(), run);
            // Planar sample i of channel c lands at interleaved index i * channels + c.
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
    std::atomic<bool> m_parked { false };
    uint32_t m_idleRenders { 0 }; // the callback's
};

// A render thread of our own: paced by absolute deadlines (silent), or as fast
// as the engine renders (offline). It parks (the thread ends) when nothing
// plays, and wake starts it again.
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
        std::lock_guard lock(m_mutex);
        // Cleared so that start after stop can launch the thread again.
        m_quit = false;
        // Nothing to play yet: parked from the start.
        m_parked = m_description.startParked;
        if (!m_parked)
            launch();
    }

    void stop() override
    {
        std::thread thread;
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            thread = std::move(m_thread);
        }
        m_wakeup.wake();
        if (thread.joinable())
            thread.join();
    }

    void wake() override
    {
        std::lock_guard lock(m_mutex);
        // After stop, wake does nothing until start clears m_quit.
        if (!m_parked || m_quit)
            return;
        if (m_thread.joinable())
            m_thread.join(); // it parked under the mutex and returned
        m_parked = false;
        launch();
    }

private:
    void launch()
    {
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "av-render");
            m_description.mode == OutputMode::Offline ? runOffline() : runPaced();
        });
    }

    // Output thread: parks unless something plays again meanwhile.
    bool park()
    {
        std::lock_guard lock(m_mutex);
        // active() is checked under the mutex that wake takes, so a wake after a successful park
        // finds m_parked set and launches a fresh thread.
        if (m_quit || m_description.active())
            return false;
        m_parked = true;
        if (m_description.parked)
            m_description.parked();
        return true;
    }

    void runPaced()
    {
        // As a device's callback would: ahead of ordinary threads, when the
        // system allows it.
        sched_param priority {};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
        // The return value is ignored, so where real-time scheduling is refused the thread runs at
        // ordinary priority.
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);

        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        // Seconds per block; for example, a 128-frame quantum at 48000 Hz is about 2.67 ms.
        const double period = m_description.quantum / m_description.format.sampleRate;
        uint32_t idleRenders = 0;
        // Counting from 1 makes each block's deadline the end of its own period.
        for (int64_t rendered = 1; !m_quit.load(); ++rendered) {
            if (!m_description.active()) {
                // If play has resumed and park fails, idleRenders stays above the limit, so park
                // is tried again on each idle render.
                if (++idleRenders > ParkAfterRenders && park())
                    return;
            } else {
                idleRenders = 0;
            }
            m_description.render(m_scratch.pointers.data(), m_description.quantum);
            // Deadlines from the start, not sleeps from now: no drift.
            auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rendered * period));
            // A device would have played this block by the deadline.
            renderCount.fetch_add(1, std::memory_order_relaxed);
            // A late block is only counted. The next block renders at once against its original
            // deadline, so the schedule catches up instead of shifting.
            if (Clock::now() > deadline)
                lateRenderCount.fetch_add(1, std::memory_order_relaxed);
            for (auto now = Clock::now(); now < deadline && !m_quit.load(); now = Clock::now()) {
                // The ticket is taken before m_quit is read again, so stop's wake, sent after
                // m_quit is set, is not lost between this check and the wait.
                uint32_t ticket = m_wakeup.ticket();
                if (m_quit.load())
                    break;
                m_wakeup.waitUnless(ticket, deadline - now);
            }
        }
    }

    void runOffline()
    {
        while (!m_quit.load()) {
            // Unpaced. If park fails because play resumed or stop was asked, the loop checks again
            // without rendering.
            if (!m_description.active()) {
                if (park())
                    return;
                continue;
            }
            m_description.render(m_scratch.pointers.data(), m_description.quantum);
        }
    }

    OutputDescription m_description;
    Scratch m_scratch;
    std::mutex m_mutex; // start, stop, wake and parking; never while rendering
    std::atomic<bool> m_quit { false };
    bool m_parked { false };
    Wakeup m_wakeup;
    std::thread m_thread;
};

std::mutex modeMutex;
// Empty until setOutputMode or the first outputMode call fills it.
std::optional<OutputMode> chosenMode;

}

OutputStatistics outputStatistics()
{
    return { renderCount.load(), lateRenderCount.load(), starvedRenderCount.load() };
}

void noteStarvedRender()
{
    starvedRenderCount.fetch_add(1, std::memory_order_relaxed);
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
        // Example: a six-channel device at 44100 Hz gives 44100 Hz stereo; any other case falls
        // back to 48000 Hz stereo.
        if (info && info->maxOutputChannels > 0 && info->defaultSampleRate > 0)
            return { info->defaultSampleRate, static_cast<uint32_t>(std::min(info->maxOutputChannels, 2)) };
    }
    return { RenderRate, RenderChannels };
}

std::unique_ptr<AudioOutput> makeAudioOutput(OutputDescription description)
{
    // Every other mode gets a ThreadOutput, which runs offline or paced according to the mode.
    if (description.mode == OutputMode::Device)
        return std::make_unique<DeviceOutput>(std::move(description));
    return std::make_unique<ThreadOutput>(std::move(description));
}

}
