#pragma once
// Where an engine's rendered audio goes: a real device through PortAudio, a
// silent sink paced in real time, or nowhere as fast as the engine can
// render. Internal.

#include "av/Audio.h"

#include <functional>
#include <memory>

namespace av {

struct OutputDescription {
    OutputMode mode { OutputMode::Silent };
    AudioFormat format;
    uint32_t quantum { 1024 }; // frames per render
    // Fills `frames` frames of every channel. Called on the output's thread.
    std::function<void(float* const* channels, uint32_t frames)> render;
    // Whether there is anything to render. When there is not, the output
    // parks (offline at once, in real time after a moment of silence): its
    // thread ends and the engine's time stands still until wake. Called on
    // the output's thread.
    std::function<bool()> active;
    // Called on the output's thread as it parks.
    std::function<void()> parked;
    // Nothing to play yet: start parked, until the first wake.
    bool startParked { false };
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Starts calling render. Throws foundation::Error when the output cannot start.
    virtual void start() = 0;
    // Returns once render is no longer called.
    virtual void stop() = 0;
    // A parked output starts rendering again. User threads.
    virtual void wake() = 0;
};

std::unique_ptr<AudioOutput> makeAudioOutput(OutputDescription description);

// Render thread: a player ran short of decoded frames (counted in outputStatistics).
void noteStarvedRender();

// The format an engine renders in for `mode`: the default device's rate (two
// channels, or one for a mono device), or 48,000 Hz stereo.
AudioFormat outputFormatFor(OutputMode mode);

// Whether PortAudio is set up: on first use, with ALSA's and JACK's console
// complaints silenced. Any thread.
bool portAudioReady();

// Whether a default output device exists. PortAudio is set up on first use,
// with ALSA's and JACK's console complaints silenced. Any thread.
bool outputDeviceExists();

}
