#pragma once
// An audio file opened for playback, with the facts JavaScript asks about.
// The object owns the open file; the file stays open while the object lives.

#include "av/Audio.h"

#include <cstdint>
#include <memory>
#include <string>

class AudioMetadata {
public:
    // Any thread. Parses `urlString` as a URL (never as a path) and opens the
    // file for reading. Throws foundation::Error: an unparsable URL or a file
    // longer than 4,294,967,295 frames (domain "RiviRirezAzorozOzoz", code 0),
    // or the platform's error when the file cannot be opened.
    explicit AudioMetadata(const std::string& urlString);

    const uint32_t channelCount;
    const double sampleRate;
    const uint32_t totalSamples;
    const double duration; // seconds
    const av::AudioFormat format;
    const std::shared_ptr<av::AudioFile> file;

private:
    AudioMetadata(std::shared_ptr<av::AudioFile> file);
};
