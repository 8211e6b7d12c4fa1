/*
 * Drives the shared screen recorder through its error paths, through a start that cannot open its
 * working file, and through a one-second recording whose movie ffprobe then checks. Every call
 * goes through await, which turns the main run loop until the handler reports back, because
 * starting and stopping need that loop. The fixture gives each test a small screen with a visible
 * window and points TMPDIR at a fresh directory, so the recorder's working file lands there. The
 * recorder is shared, so each test ends with it idle.
 */
#include "Probe.h"

#include "replay/ScreenRecorder.h"

#include "dispatch/RunLoop.h"
#include "foundation/FileManager.h"
#include "foundation/UUID.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using dispatch::RunLoop;
using replay::ScreenRecorder;

namespace {

using replaytest::probe;

// Written by the handler on the recorder's queue and read on the main thread, hence the mutex.
struct Answer {
    std::mutex mutex;
    bool arrived = false;
    std::optional<foundation::Error> error;
};

// Calls `call` with a handler and turns the main run loop until it answers.
template<typename Call>
std::optional<foundation::Error> await(Call call)
{
    auto answer = std::make_shared<Answer>();
    call([answer](std::optional<foundation::Error> error) {
        std::lock_guard lock(answer->mutex);
        answer->error = std::move(error);
        answer->arrived = true;
    });
    // Gives up after 30 seconds; the failed expectation then reports that no answer came, and the
    // error returned is empty.
    bool arrived = RunLoop::main().runUntil([&] {
        std::lock_guard lock(answer->mutex);
        return answer->arrived;
    }, 30s);
    EXPECT_TRUE(arrived) << "no answer";
    std::lock_guard lock(answer->mutex);
    return answer->error;
}

class ScreenRecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // At a scale of 2 this is a 320x240 pixel screen, the size the recording test expects.
        ui::Screen::main().configure({ { 160, 120 }, 2, {} });
        window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        window->makeKeyAndVisible();
        // Read once, before any test changes TMPDIR, so a later test's directory is not made
        // inside an earlier one that was already removed.
        static const std::filesystem::path base = std::filesystem::temp_directory_path();
        directory = base / ("replay-tests-" + foundation::makeUUIDString());
        std::filesystem::create_directories(directory);
        // The recorder keeps its working file in the temporary directory.
        if (const char* previous = std::getenv("TMPDIR"))
            previousTemporary = previous;
        setenv("TMPDIR", directory.c_str(), 1);
    }
    void TearDown() override
    {
        // TMPDIR goes back to its earlier value, or unset if it was unset, before the test's
        // directory is removed.
        if (previousTemporary)
            setenv("TMPDIR", previousTemporary->c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::filesystem::remove_all(directory);
    }

    std::shared_ptr<ui::Window> window;
    std::filesystem::path directory;
    std::optional<std::string> previousTemporary;
};

TEST_F(ScreenRecorderTest, StoppingWhileIdleAndStartingWhileRecordingFail)
{
    auto& recorder = ScreenRecorder::shared();
    auto url = foundation::URL::fileURL((directory / "never.mov").string());
    // Stopping while idle fails, and no file is written.
    auto error = await([&](auto handler) { recorder.stopRecording(url, handler); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), long(replay::RecordingError::AttemptToStopNonRecording));
    EXPECT_EQ(error->localizedDescription(), "There is no recording in progress to stop.");
    EXPECT_FALSE(std::filesystem::exists(directory / "never.mov"));

    EXPECT_FALSE(await([&](auto handler) { recorder.startRecording(handler); }));
    EXPECT_TRUE(recorder.isRecording());
    error = await([&](auto handler) { recorder.startRecording(handler); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), long(replay::RecordingError::AttemptToStartInRecordingState));
    EXPECT_EQ(error->localizedDescription(), "A recording is already in progress.");
    EXPECT_TRUE(recorder.isRecording());

    // A URL that is not a file ends the recording without a movie.
    error = await([&](auto handler) { recorder.stopRecording(*foundation::URL::parse("https://example.com/a.mov"), handler); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), long(replay::RecordingError::FailedToObtainURL));
    EXPECT_FALSE(recorder.isRecording());
}

TEST_F(ScreenRecorderTest, AStartThatCannotWriteFailsAndLeavesTheRecorderIdle)
{
    auto& recorder = ScreenRecorder::shared();
    // A temporary directory that does not exist makes the start fail when it opens its working
    // file.
    setenv("TMPDIR", (directory / "missing").c_str(), 1);
    auto error = await([&](auto handler) { recorder.startRecording(handler); });
    // TMPDIR is put back before the assertions, so the start and stop below can write again.
    setenv("TMPDIR", directory.c_str(), 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), long(replay::RecordingError::FailedToSave));
    EXPECT_NE(error->localizedDescription().find("could not be opened"), std::string::npos) << error->localizedDescription();
    EXPECT_FALSE(recorder.isRecording());
    // The failure left nothing behind: a new start succeeds, and its stop to a file URL leaves the
    // recorder idle for the next test.
    EXPECT_FALSE(await([&](auto handler) { recorder.startRecording(handler); }));
    EXPECT_FALSE(await([&](auto handler) { recorder.stopRecording(foundation::URL::fileURL((directory / "after.mov").string()), handler); }));
}

TEST_F(ScreenRecorderTest, RecordsTheScreenAtThirtyFramesPerSecondWithASoundTrack)
{
    auto& recorder = ScreenRecorder::shared();
    ASSERT_FALSE(await([&](auto handler) { recorder.startRecording(handler); }));
    // The picture changes every frame.
    int tick = 0;
    // Cycles the window through ten shades, one per tick, so consecutive captured pictures differ.
    auto timer = RunLoop::main().scheduleTimer(16ms, true, true, [&](dispatch::Timer&) {
        ++tick;
        window->setBackgroundColor(ui::Color { (tick % 10) / 10.0, 0.2, 0.5, 1 });
    });
    // Pictures are taken on the main thread, so the recording advances only while this loop turns.
    RunLoop::main().runFor(1s);
    timer->invalidate();
    auto path = directory / "screen.mov";
    ASSERT_FALSE(await([&](auto handler) { recorder.stopRecording(foundation::URL::fileURL(path.string()), handler); }));

    ASSERT_TRUE(std::filesystem::exists(path));
    std::string video = probe("-count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate,duration,nb_read_frames -of csv=p=0 " + path.string());
    int width = 0, height = 0, frames = 0;
    double duration = 0;
    char codec[32] {}, rate[32] {};
    // ffprobe prints one CSV line in the order the entries were asked for, and all six fields must
    // parse.
    ASSERT_EQ(std::sscanf(video.c_str(), "%31[^,],%d,%d,%31[^,],%lf,%d", codec, &width, &height, rate, &duration, &frames), 6) << video;
    EXPECT_STREQ(codec, "h264");
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_STREQ(rate, "30/1");
    // At least the second that ran; the upper bound leaves room for start and stop to take time.
    EXPECT_GE(duration, 0.95);
    EXPECT_LE(duration, 3.0);
    // Every thirtieth of a second has a frame, or the one before shows on.
    auto statistics = recorder.lastStatistics();
    EXPECT_EQ(statistics.framesWritten, frames);
    // Example: a duration of 1.2 s needs 36 frames in all, written or held.
    EXPECT_EQ(statistics.framesWritten + statistics.framesHeld, std::lround(duration * 30));
    std::string audio = probe("-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + path.string());
    EXPECT_EQ(audio, "aac,48000,2\n");
    // Nothing is left beside the temporary files.
    for (auto& entry : std::filesystem::directory_iterator(directory))
        EXPECT_EQ(entry.path().filename(), "screen.mov");
}

}
