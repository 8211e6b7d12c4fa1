#pragma once
// Audio fixtures made with the ffmpeg command-line tool during the test run,
// in a scratch folder that is removed when the process ends.

#include "av/Audio.h"

#include <string>
#include <vector>

namespace avtest {

const std::string& scratchDirectory();

// Runs `ffmpeg -y <args> <scratch>/<name>` once per name and returns the path.
// Fails the calling test (throws) when ffmpeg fails.
std::string makeFile(const std::string& name, const std::vector<std::string>& args);

// A sine tone of `seconds` at `rate` with `channels`, encoded by `codecArgs`
// (for example {"-c:a", "libmp3lame"}) into `name`.
std::string tone(const std::string& name, int rate, int channels, double seconds, const std::vector<std::string>& codecArgs = {}, double frequency = 440);

// Writes raw bytes to <scratch>/<name> and returns the path.
std::string writeBytes(const std::string& name, const std::string& bytes);

foundation::URL fileURL(const std::string& path);

// The file decoded by the ffmpeg command-line tool, one vector per channel.
std::vector<std::vector<float>> decodeWithTool(const std::string& path, int channels);

// Every frame of the file, read front to back in chunks of `chunk` frames.
std::vector<std::vector<float>> readAll(av::AudioFile& file, uint32_t chunk = 1000);

}
