#pragma once
// The default input device (a microphone) through PortAudio, captured into
// a ring that another thread drains. The device's callback writes without
// locks or allocation.

#include "av/CaptureRing.h"

#include <memory>

namespace av {

inline constexpr const char* AudioInputErrorDomain = "av.AudioInput";
enum class AudioInputError : long {
    NoInputDevice = 1,
    InputFailed = 2,
};

class AudioInput {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    explicit AudioInput(Passkey) { }
    // Any thread: opens and starts the default input device, with a ring of
    // `ringSeconds`. Throws foundation::Error (AudioInputErrorDomain) when
    // there is no input device or it does not start.
    static std::unique_ptr<AudioInput> startDefault(double ringSeconds = 2);
    // Stops the device; the ring stays readable.
    ~AudioInput();

    const std::shared_ptr<CaptureRing>& ring() const { return m_ring; }

private:
    static int callback(const void* input, void*, unsigned long frames, const void*, unsigned long, void* context);

    std::shared_ptr<CaptureRing> m_ring;
    uint32_t m_channels { 1 };
    void* m_stream { nullptr };
};

}
