/*
 * Keeps one process-wide audio session setting: a category, a mode and options taken from fixed
 * name lists, plus a preferred I/O buffer duration, all read and written under one mutex.
 * renderQuantum turns that duration into a frame count for a given sample rate.
 */
#include "av/Audio.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace av {
namespace {

// Category and mode are stored as pointers into these arrays, so the references the getters return
// stay valid after the lock is released, for the life of the program.
const std::array<std::string, 6> categories {
    "AVAudioSessionCategoryAmbient",
    "AVAudioSessionCategorySoloAmbient",
    "AVAudioSessionCategoryPlayback",
    "AVAudioSessionCategoryRecord",
    "AVAudioSessionCategoryPlayAndRecord",
    "AVAudioSessionCategoryMultiRoute",
};

const std::array<std::string, 9> modes {
    "AVAudioSessionModeDefault",
    "AVAudioSessionModeVoiceChat",
    "AVAudioSessionModeGameChat",
    "AVAudioSessionModeVideoRecording",
    "AVAudioSessionModeMeasurement",
    "AVAudioSessionModeMoviePlayback",
    "AVAudioSessionModeVideoChat",
    "AVAudioSessionModeSpokenAudio",
    "AVAudioSessionModeVoicePrompt",
};

// Before any preference: 1024 frames at 48 kHz.
constexpr double DefaultIOBufferDuration = 1024.0 / 48000.0;
// Bounds on the frame count renderQuantum returns, whatever duration was set.
constexpr uint32_t SmallestQuantum = 16;
constexpr uint32_t LargestQuantum = 4096;

template<size_t N>
const std::string* find(const std::array<std::string, N>& names, const std::string& name)
{
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? nullptr : &*it;
}

}

AudioSession& AudioSession::shared()
{
    static AudioSession session;
    return session;
}

// Both names are checked before the lock is taken, so an unknown one throws and leaves the
// previous category, mode and options in place. Options are stored as given.
void AudioSession::setCategory(const std::string& category, const std::string& mode, unsigned options)
{
    const std::string* knownCategory = find(categories, category);
    if (!knownCategory)
        throw foundation::Error::make(AudioSessionErrorDomain, static_cast<long>(AudioSessionError::UnknownCategory), "Unknown audio session category \u201c" + category + "\u201d.");
    const std::string* knownMode = find(modes, mode);
    if (!knownMode)
        throw foundation::Error::make(AudioSessionErrorDomain, static_cast<long>(AudioSessionError::UnknownMode), "Unknown audio session mode \u201c" + mode + "\u201d.");
    std::lock_guard lock(m_mutex);
    m_category = knownCategory;
    m_mode = knownMode;
    m_options = options;
}

void AudioSession::setPreferredIOBufferDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        throw foundation::Error::make(AudioSessionErrorDomain, static_cast<long>(AudioSessionError::InvalidDuration), "The preferred I/O buffer duration must be a positive number of seconds, not " + std::to_string(seconds) + ".");
    std::lock_guard lock(m_mutex);
    m_preferredIOBufferDuration = seconds;
}

// A stored duration of zero or less reads as the default, 1024 frames' worth at 48 kHz.
double AudioSession::preferredIOBufferDuration() const
{
    std::lock_guard lock(m_mutex);
    return m_preferredIOBufferDuration > 0 ? m_preferredIOBufferDuration : DefaultIOBufferDuration;
}

const std::string& AudioSession::category() const
{
    std::lock_guard lock(m_mutex);
    // With no category set this is the second entry; mode likewise falls back to the first entry
    // of its list.
    return m_category ? *m_category : categories[1];
}

const std::string& AudioSession::mode() const
{
    std::lock_guard lock(m_mutex);
    return m_mode ? *m_mode : modes[0];
}

unsigned AudioSession::categoryOptions() const
{
    std::lock_guard lock(m_mutex);
    return m_options;
}

// Rounds duration times rate to whole frames, then clamps. The default at 44,100 Hz gives 940.8,
// so 941; half a second at 48 kHz gives 24,000, clamped to 4096.
uint32_t AudioSession::renderQuantum(double sampleRate) const
{
    double frames = std::round(preferredIOBufferDuration() * sampleRate);
    return static_cast<uint32_t>(std::clamp(frames, double(SmallestQuantum), double(LargestQuantum)));
}

}
