// Assets and their M4A export, against videos that ffmpeg makes for the run.

#include "Fixtures.h"

#include "av/Asset.h"
#include "av/AssetExportSession.h"

#include "foundation/UUID.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

using av::Asset;
using av::AssetError;
using av::AssetExportSession;
using av::MediaTime;
using Status = AssetExportSession::Status;

namespace {

// 12.5 s of H.264 at 30 frames per second with AAC at 44.1 kHz.
std::string h264AAC()
{
    // The file ends with its shorter stream because of -shortest, and both streams are 12.5 s
    // long, so the audio holds 12.5 × 44100 = 551250 frames, the length the copy test expects.
    return avtest::makeFile("h264aac.mp4", { "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=12.5", "-f", "lavfi", "-i",
                                               "sine=frequency=440:sample_rate=44100:duration=12.5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest" });
}

// VP9 at 25 fps with 3 s of stereo Opus at 48 kHz in Matroska: 3 × 48000 = 144000 frames once
// exported.
std::string vp9Opus()
{
    return avtest::makeFile("vp9opus.mkv", { "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=3", "-f", "lavfi", "-i",
                                               "sine=frequency=330:sample_rate=48000:duration=3", "-ac", "2", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                                               "-cpu-used", "8", "-c:a", "libopus", "-shortest" });
}

// Stereo 16-bit PCM at 32 kHz in a QuickTime file: 2.5 × 32000 = 80000 frames once exported.
std::string pcmMOV()
{
    return avtest::makeFile("pcm.mov", { "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2.5", "-f", "lavfi", "-i",
                                           "sine=frequency=550:sample_rate=32000:duration=2.5", "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast",
                                           "-c:a", "pcm_s16le", "-shortest" });
}

// Video only, with no audio stream. It gives the NoAudioTrack failure, and its duration comes from
// the video track alone.
std::string silentVideo()
{
    return avtest::makeFile("noaudio.mp4", { "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-c:v", "libx264", "-preset", "ultrafast" });
}

std::string mp3()
{
    // 3 s at 44.1 kHz gives 132300 frames, the length checked after encoding and after the exit
    // test.
    return avtest::tone("tone.mp3", 44100, 1, 3.0, { "-c:a", "libmp3lame" }); // mono stays mono
}

std::string freshOutputPath()
{
    // A new UUID name on each call, so no case meets a file left by another. An export to an
    // existing path fails with FileAlreadyExists.
    return avtest::scratchDirectory() + "/" + foundation::makeUUIDString() + ".m4a";
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes. A path that cannot be opened gives an empty string, so a
    // missing output compares unequal to any expected content.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the completion handler saw. handlerThread lets a test check that the handler runs off the
// calling thread.
struct Outcome {
    Status status;
    std::optional<foundation::Error> error;
    std::thread::id handlerThread;
};

// Runs an export to the end and reports what the completion handler saw.
Outcome exportToM4A(const foundation::URL& source, const std::optional<std::string>& outputPath, bool cancelFirst = false)
{
    auto session = AssetExportSession::create(Asset::assetWithURL(source), AssetExportSession::PresetAppleM4A);
    EXPECT_TRUE(session);
    session->setOutputFileType(AssetExportSession::FileTypeAppleM4A);
    // With no output path, no URL is set at all, which is the InvalidOutput case.
    if (outputPath)
        session->setOutputURL(avtest::fileURL(*outputPath));
    // Cancelling before the export starts is how the cancelled case reaches Status::Cancelled.
    if (cancelFirst)
        session->cancelExport();
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Outcome> outcome;
    // The handler holds the session by value, so it can still read status and error. It writes the
    // outcome under the mutex that the waiting thread locks.
    session->exportAsynchronously([&, session] {
        std::lock_guard lock(mutex);
        outcome = Outcome { session->status(), session->error(), std::this_thread::get_id() };
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // A hung export fails here after 60 s instead of blocking the run. The fallback outcome
    // (Unknown, no error) then fails the caller's status checks.
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return outcome.has_value(); }));
    return outcome.value_or(Outcome { Status::Unknown, std::nullopt, {} });
}

}

TEST(MediaTime, SecondsAreNaNForInvalidAndIndefiniteTimes)
{
    // 25/2 and 551250/44100 are both exactly 12.5 in double. A zero timescale gives NaN, like the
    // invalid and indefinite times.
    EXPECT_EQ(MediaTime::make(25, 2).seconds(), 12.5);
    EXPECT_EQ(av::mediaTimeSeconds(MediaTime::make(551250, 44100)), 12.5);
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
    EXPECT_TRUE(std::isnan(MediaTime::make(1, 0).seconds()));
}

TEST(Asset, DurationIsTheLongestTrack)
{
    auto asset = Asset::assetWithURL(avtest::fileURL(h264AAC()));
    // Both streams last 12.5 s, so the longest track's duration is exactly 12.5. Index 1 is the
    // audio track because the video input was given first.
    EXPECT_EQ(asset->duration().seconds(), 12.5);
    EXPECT_FALSE(asset->loadError());
    auto tracks = asset->tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].codecName, "aac");

    // Opus in Matroska is only near 3 s, so it is checked with a tolerance rather than for
    // equality.
    EXPECT_NEAR(Asset::assetWithURL(avtest::fileURL(vp9Opus()))->duration().seconds(), 3.0, 0.03);
    // The mp3 demuxer's figure counts the encoder's delay and padding too.
    EXPECT_NEAR(Asset::assetWithURL(avtest::fileURL(mp3()))->duration().seconds(), 3.0, 0.05);
    EXPECT_NEAR(Asset::assetWithURL(avtest::fileURL(silentVideo()))->duration().seconds(), 2.0, 0.001);
}

TEST(Asset, WhatIsNoReadableLocalMediaHasAnInvalidDuration)
{
    // A text file with an .mp4 name: the extension alone must not make it media.
    std::string text = avtest::writeBytes("notes.mp4", "not a movie at all\n");
    struct Case {
        std::optional<foundation::URL> url;
        AssetError code;
    } cases[] = {
        { avtest::fileURL(avtest::scratchDirectory() + "/missing.mp4"), AssetError::FileNotFound },
        { foundation::URL::parse("https://example.com/video.mp4"), AssetError::NotAFileURL },
        { foundation::URL::parse(h264AAC()), AssetError::NotAFileURL }, // a plain path: no scheme
        { foundation::URL::parse("file:relative/video.mp4"), AssetError::NotAFileURL },
        { foundation::URL::parse("file://elsewhere" + h264AAC()), AssetError::NotAFileURL },
        { foundation::URL::parse("file://localhost" + text), AssetError::UnreadableMedia }, // the local host's file is read
        { foundation::URL::parse("file://" + h264AAC() + "%00.txt"), AssetError::FileNotFound },
        { avtest::fileURL(avtest::scratchDirectory()), AssetError::NotARegularFile },
        { avtest::fileURL(text), AssetError::UnreadableMedia },
    };
    // Every case must give a NaN duration and a load error in AssetErrorDomain with the expected
    // code and a non-empty description.
    for (const auto& c : cases) {
        ASSERT_TRUE(c.url);
        auto asset = Asset::assetWithURL(*c.url);
        EXPECT_TRUE(std::isnan(asset->duration().seconds())) << c.url->absoluteString();
        auto error = asset->loadError();
        ASSERT_TRUE(error) << c.url->absoluteString();
        EXPECT_EQ(error->domain(), av::AssetErrorDomain);
        EXPECT_EQ(error->code(), static_cast<long>(c.code)) << c.url->absoluteString() << ": " << error->localizedDescription();
        EXPECT_FALSE(error->localizedDescription().empty());
    }
}

TEST(AssetExportSession, OnlyTheM4APresetMakesASession)
{
    auto asset = Asset::assetWithURL(avtest::fileURL(h264AAC()));
    EXPECT_FALSE(AssetExportSession::create(asset, "AVAssetExportPresetHighestQuality"));
    auto session = AssetExportSession::create(asset, AssetExportSession::PresetAppleM4A);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status(), Status::Unknown);
}

// AAC goes over packet for packet; the M4A file plays the same frames.
TEST(AssetExportSession, CopiesAnAACTrackBitForBit)
{
    std::string source = h264AAC();
    std::string output = freshOutputPath();
    Outcome outcome = exportToM4A(avtest::fileURL(source), output);
    ASSERT_EQ(outcome.status, Status::Completed) << (outcome.error ? outcome.error->localizedDescription() : "");
    EXPECT_FALSE(outcome.error);
    EXPECT_NE(outcome.handlerThread, std::this_thread::get_id());

    // Bytes 4 to 11 of an MP4-family file are the ftyp box type and its major brand. "M4A " has a
    // trailing space to fill four bytes.
    EXPECT_EQ(readBytes(output).substr(4, 8), std::string("ftypM4A ", 8));
    auto packets = [](const std::string& path, const std::string& name) {
        // -f data writes the audio stream's packet payloads back to back, so equal strings mean
        // the same packets in the same order.
        return readBytes(avtest::makeFile(name, { "-i", path, "-map", "0:a", "-c", "copy", "-f", "data" }));
    };
    std::string sourcePackets = packets(source, "source-aac.data");
    // This keeps the comparison below from passing on two empty outputs, such as when ffmpeg
    // fails.
    EXPECT_GT(sourcePackets.size(), 10000u);
    EXPECT_TRUE(sourcePackets == packets(output, "output-aac.data"));

    auto in = av::AudioFile::openForReading(avtest::fileURL(source));
    auto out = av::AudioFile::openForReading(avtest::fileURL(output));
    EXPECT_EQ(out->length(), in->length());
    // 12.5 s × 44100 Hz.
    EXPECT_EQ(in->length(), 551250);
    EXPECT_EQ(Asset::assetWithURL(avtest::fileURL(output))->duration().seconds(), 12.5);
}

// Other codecs are encoded to AAC and keep their exact length (the encoder's
// delay and the last frame's padding are marked in the file) and their sound.
TEST(AssetExportSession, EncodesOtherCodecsToAACOfTheSameLength)
{
    // The tones' own lengths: 3 s at 48 kHz, 2.5 s at 32 kHz, 3 s at 44.1 kHz.
    for (auto [source, frames] : { std::pair { vp9Opus(), 144000 }, { pcmMOV(), 80000 }, { mp3(), 132300 } }) {
        SCOPED_TRACE(source);
        std::string output = freshOutputPath();
        Outcome outcome = exportToM4A(avtest::fileURL(source), output);
        ASSERT_EQ(outcome.status, Status::Completed) << (outcome.error ? outcome.error->localizedDescription() : "");
        EXPECT_EQ(readBytes(output).substr(4, 8), std::string("ftypM4A ", 8));

        auto in = av::AudioFile::openForReading(avtest::fileURL(source));
        auto out = av::AudioFile::openForReading(avtest::fileURL(output));
        // The same rate and channel count on both sides shows that the encode did not resample or
        // remix.
        EXPECT_EQ(out->processingFormat(), in->processingFormat());
        EXPECT_EQ(out->length(), frames);
        auto tracks = Asset::assetWithURL(avtest::fileURL(output))->tracks();
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0].codecName, "aac");

        // The tone is still there, at about its level, in the middle.
        auto samples = avtest::readAll(*out);
        double sum = 0;
        // Only the middle half is measured, away from the encoder's start and end. For 144000
        // frames that is frames 36000 to 108000.
        size_t from = samples[0].size() / 4, to = 3 * samples[0].size() / 4;
        for (size_t i = from; i < to; ++i)
            sum += samples[0][i] * samples[0][i];
        double rms = std::sqrt(sum / static_cast<double>(to - from));
        // A loose floor: it tells a tone from silence rather than checking the level exactly.
        EXPECT_GT(rms, 0.05);
    }
}

TEST(AssetExportSession, FailuresCarryAnErrorAndLeaveNoFile)
{
    // 4096 bytes of 'x' under a .mov name, so only the content makes it unreadable.
    std::string text = avtest::writeBytes("garbage.mov", std::string(4096, 'x'));
    // An output that already exists. Its content must survive the failed export.
    std::string existing = avtest::writeBytes("existing.m4a", "keep me");
    struct Case {
        std::string name;
        std::optional<foundation::URL> source;
        std::optional<std::string> output;
        AssetError code;
    } cases[] = {
        { "no audio track", avtest::fileURL(silentVideo()), freshOutputPath(), AssetError::NoAudioTrack },
        { "unreadable file", avtest::fileURL(text), freshOutputPath(), AssetError::UnreadableMedia },
        { "missing file", avtest::fileURL(avtest::scratchDirectory() + "/nothing.mp4"), freshOutputPath(), AssetError::FileNotFound },
        { "remote URL", foundation::URL::parse("https://example.com/a.mp4"), freshOutputPath(), AssetError::NotAFileURL },
        { "plain path", foundation::URL::parse(h264AAC()), freshOutputPath(), AssetError::NotAFileURL },
        { "no output URL", avtest::fileURL(h264AAC()), std::nullopt, AssetError::InvalidOutput },
        { "output exists", avtest::fileURL(h264AAC()), existing, AssetError::FileAlreadyExists },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.source);
        Outcome outcome = exportToM4A(*c.source, c.output);
        EXPECT_EQ(outcome.status, Status::Failed);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), static_cast<long>(c.code)) << outcome.error->localizedDescription();
        EXPECT_FALSE(outcome.error->localizedDescription().empty());
        // The pre-existing file must stay, and a case with no output has no path to check, so both
        // are skipped here.
        if (c.output && *c.output != existing) {
            EXPECT_FALSE(std::filesystem::exists(*c.output));
        }
    }
    // The FileAlreadyExists failure left the earlier file's bytes as they were.
    EXPECT_EQ(readBytes(existing), "keep me");
}

TEST(AssetExportSession, ACancelledExportEndsCancelledWithoutAFile)
{
    std::string output = freshOutputPath();
    // A cancelled export ends with no error and writes no file.
    Outcome outcome = exportToM4A(avtest::fileURL(vp9Opus()), output, /*cancelFirst*/ true);
    EXPECT_EQ(outcome.status, Status::Cancelled);
    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(std::filesystem::exists(output));
}

// The process's exit waits for an export under way: its file is whole and its
// handler has run, where a detached thread would be cut off mid-write.
TEST(AssetExportSession, AnExportUnderWayWhenTheProcessExitsFinishesFirst)
{
    // The death test's child runs this body again from the start; the folder
    // for what it writes reaches it through the environment.
    constexpr const char* DirectoryVariable = "AV_TEST_EXIT_EXPORT_DIR";
    // The parent has no variable set and makes the folder. The child finds the variable and writes
    // into the same folder.
    std::string dir;
    if (const char* given = std::getenv(DirectoryVariable)) {
        dir = given;
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "av-exit-export-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's
        // path.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        dir = pattern;
        ::setenv(DirectoryVariable, dir.c_str(), 1);
    }
    std::string output = dir + "/out.m4a";
    std::string marker = dir + "/handler-ran";
    // The threadsafe style runs the test binary again for the child, which is why the folder
    // travels through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child starts an export and calls exit at once. Exit code 0 with the checks below shows
    // that exit waited for the export and its handler.
    EXPECT_EXIT(
        {
            auto session = AssetExportSession::create(Asset::assetWithURL(avtest::fileURL(mp3())), AssetExportSession::PresetAppleM4A);
            session->setOutputFileType(AssetExportSession::FileTypeAppleM4A);
            session->setOutputURL(avtest::fileURL(output));
            session->exportAsynchronously([session, marker] { std::ofstream(marker) << static_cast<long>(session->status()); });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(DirectoryVariable);
    // The handler writes the status as a number. Completed shows it ran after the whole export.
    EXPECT_EQ(readBytes(marker), std::to_string(static_cast<long>(Status::Completed)));
    ASSERT_TRUE(std::filesystem::exists(output));
    // 3 s at 44.1 kHz: the file written before the exit is whole.
    EXPECT_EQ(av::AudioFile::openForReading(avtest::fileURL(output))->length(), 132300);
    // This removes the folder, the output and the marker once the checks are done.
    std::filesystem::remove_all(dir);
}
