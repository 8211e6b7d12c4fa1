// The media, drawing and vision libraries load on first use: with the first
// library of a set pointed at a file that is not there, that first use is an
// error naming the set and the library (not a crash at start, nor in the
// middle of a call that cannot report it).

#include "av/Audio.h"
#include "av/AudioOutput.h"
#include "dsp/DSP.h"
#include "foundation/LazyLibraries.h"
#include "ui/DesktopWindow.h"
#include "vision/Image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// What a first use reports; empty when it raised nothing.
using FirstUse = std::function<std::string()>;

template<typename Call>
FirstUse throwing(Call call)
{
    return [call] {
        try {
            call();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string();
    };
}

std::filesystem::path someFile()
{
    auto path = std::filesystem::temp_directory_path() / ("first-use-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path) << "not media, not an image";
    return path;
}

struct Case {
    const char* set;
    FirstUse firstUse;
};

}

TEST(FirstUse, AMissingLibraryIsAClearErrorAtTheFirstUseOfItsSet)
{
    auto file = someFile();
    auto url = foundation::URL::fileURL(file.string());
    const Case cases[] = {
        { "FFmpeg", throwing([&] { av::AudioFile::openForReading(url); }) },
        { "FFTW", throwing([] { dsp::DFTSetup::create(1024, dsp::DFTDirection::Forward); }) },
        { "OpenCV", throwing([&] { vision::Image::fromURL(url); }) },
        { "SDL", [] {
             std::string error;
             EXPECT_EQ(ui::DesktopWindow::open({}, &error), nullptr);
             return error;
         } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        auto libraries = foundation::librariesOf(c.set);
        if (libraries.empty())
            continue; // linked as usual in this build
        foundation::replaceLibraryPath(libraries.front(), "/nonexistent/" + libraries.front());
        std::string error = c.firstUse();
        EXPECT_NE(error.find(std::string(c.set) + " is not available: cannot load " + libraries.front()), std::string::npos) << error;
    }
    // Without PortAudio there is no output device (and the choice falls to silent).
    if (auto libraries = foundation::librariesOf("PortAudio"); !libraries.empty()) {
        foundation::replaceLibraryPath(libraries.front(), "/nonexistent/" + libraries.front());
        EXPECT_FALSE(av::outputDeviceExists());
    }

    // Once the library is there, the next use loads it: the file is then
    // merely not audio.
    auto ffmpeg = foundation::librariesOf("FFmpeg");
    if (!ffmpeg.empty()) {
        foundation::replaceLibraryPath(ffmpeg.front(), ffmpeg.front());
        std::string error = throwing([&] { av::AudioFile::openForReading(url); })();
        EXPECT_EQ(error.find("not available"), std::string::npos) << error;
        EXPECT_NE(error.find("not in an audio format"), std::string::npos) << error;
    }
    std::filesystem::remove(file);
}
