/*
 * Each AudioFixtures makes its own folder under /tmp, writes 440 Hz tones into it through ffmpeg
 * or plain text files directly, and hands out their paths and file URLs. The destructor removes
 * the folder with everything in it, and copying is deleted so only one object ever removes it.
 */
#pragma once
// Audio fixtures made with the ffmpeg command-line tool in a temporary folder
// that goes away with the object.

#include "foundation/URL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class AudioFixtures {
public:
    AudioFixtures()
    {
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable array, not a
        // literal pointer.
        char pattern[] = "/tmp/tessivane-audio-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("cannot make a temporary folder");
        m_dir = made;
    }
    ~AudioFixtures() { std::filesystem::remove_all(m_dir); }
    AudioFixtures(const AudioFixtures&) = delete;
    AudioFixtures& operator=(const AudioFixtures&) = delete;

    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path path(const std::string& name) const { return m_dir / name; }
    std::string url(const std::string& name) const { return fileURL(path(name)); }
    static std::string fileURL(const std::filesystem::path& path) { return foundation::URL::fileURL(path.string()).absoluteString(); }

    // A 440 Hz sine; the file's extension picks the format.
    bool tone(const std::string& name, int rate, int channels, double seconds) const
    {
        std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate="
            + std::to_string(rate) + ":duration=" + std::to_string(seconds) + "' -ac " + std::to_string(channels)
            + " '" + path(name).string() + "'";
        // Returns false when ffmpeg cannot run or exits nonzero, so tests can ASSERT on it.
        return std::system(command.c_str()) == 0;
    }

    void text(const std::string& name, const std::string& contents) const
    {
        // Binary mode keeps the contents byte for byte, and an empty string leaves an empty file.
        std::ofstream(path(name), std::ios::binary) << contents;
    }

private:
    std::filesystem::path m_dir;
};
