/*
 * Test helpers: one scratch folder per process, made on first use and removed at exit; ffmpeg runs
 * that build media files into it, cached by name; raw byte writes; and two ways to decode a file
 * into per-channel float vectors, through ffmpeg and through av::AudioFile in chunks. makeFile
 * holds a mutex over the cache and the ffmpeg run, so parallel callers asking for one name get one
 * file.
 */
#include "Fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

// Passed to posix_spawnp so ffmpeg inherits this process's environment, including any HOME a test
// has set.
extern char** environ;

namespace avtest {
namespace {

struct Scratch {
    std::string path;
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "av-tests-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so the pattern becomes the
        // created path.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder");
        path = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        // Errors are ignored so teardown at exit never throws.
        std::filesystem::remove_all(path, ignored);
    }
};

std::mutex madeMutex;
std::map<std::string, std::string> made;

}

const std::string& scratchDirectory()
{
    // A function-local static: created once on first call, even across threads, and destroyed at
    // program exit.
    static Scratch scratch;
    return scratch.path;
}

std::string makeFile(const std::string& name, const std::vector<std::string>& args)
{
    std::lock_guard lock(madeMutex);
    // Keyed by name alone: a later call with the same name but other arguments gets the earlier
    // file.
    if (auto it = made.find(name); it != made.end())
        return it->second;
    std::string path = scratchDirectory() + "/" + name;
    std::vector<std::string> all { "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y" };
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(path);
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot run ffmpeg");
    int status = 0;
    waitpid(pid, &status, 0);
    // A failed run throws before the name is cached, so a later call runs ffmpeg again.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ffmpeg failed to make " + name);
    made[name] = path;
    return path;
}

std::string tone(const std::string& name, int rate, int channels, double seconds, const std::vector<std::string>& codecArgs, double frequency)
{
    std::vector<std::string> args {
        "-f", "lavfi", "-i",
        "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds),
        "-ac", std::to_string(channels),
    };
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    return makeFile(name, args);
}

std::string writeBytes(const std::string& name, const std::string& bytes)
{
    std::string path = scratchDirectory() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<std::vector<float>> decodeWithTool(const std::string& path, int channels)
{
    // The decode is itself a cached makeFile, named after the input's file name plus .f32.
    std::string raw = makeFile(std::filesystem::path(path).filename().string() + ".f32", { "-i", path, "-f", "f32le", "-c:a", "pcm_f32le" });
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> interleaved;
    float sample;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample))
        interleaved.push_back(sample);
    std::vector<std::vector<float>> out(channels);
    // A trailing partial frame is dropped: 7 floats over 2 channels give 3 samples per channel.
    for (size_t i = 0; i + channels <= interleaved.size(); i += channels) {
        for (int c = 0; c < channels; ++c)
            out[c].push_back(interleaved[i + c]);
    }
    return out;
}

foundation::URL fileURL(const std::string& path)
{
    return foundation::URL::fileURL(path);
}

std::vector<std::vector<float>> readAll(av::AudioFile& file, uint32_t chunk)
{
    av::AudioFormat format = file.processingFormat();
    std::vector<std::vector<float>> out(format.channelCount);
    av::PCMBuffer buffer(format, chunk);
    for (int64_t position = 0; position < file.length();) {
        uint32_t n = file.read(buffer, position, chunk);
        // A zero read ends the loop, so a file shorter than its length cannot spin forever.
        if (n == 0)
            break;
        for (uint32_t c = 0; c < format.channelCount; ++c)
            out[c].insert(out[c].end(), buffer.floatChannelData()[c], buffer.floatChannelData()[c] + n);
        position += n;
    }
    return out;
}

}
