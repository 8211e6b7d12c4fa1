#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

using namespace avtest;

namespace {

struct FormatCase {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> codec;
    std::vector<std::string> videoFirst; // inputs placed before the tone (a video track)
    bool lengthIsTheSource { true };
};

std::vector<FormatCase> formatCases()
{
    std::vector<std::string> video { "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3.3" };
    return {
        { "mono.wav", 44100, 1, {}, {} },
        { "stereo.mp3", 44100, 2, { "-c:a", "libmp3lame", "-b:a", "128k" }, {} },
        { "vbr.mp3", 32000, 1, { "-c:a", "libmp3lame", "-q:a", "4" }, {} },
        { "low.mp3", 22050, 1, { "-c:a", "libmp3lame", "-q:a", "9" }, {} },
        { "stereo.m4a", 44100, 2, { "-c:a", "aac" }, {} },
        // Raw aac carries no note of the encoder's delay: its length is the decoder's.
        { "adts.aac", 44100, 1, { "-c:a", "aac" }, {}, false },
        { "stereo.flac", 48000, 2, {}, {} },
        { "stereo.ogg", 22050, 2, { "-c:a", "libvorbis" }, {} },
        { "movie.mp4", 48000, 2, { "-c:v", "libx264", "-c:a", "aac", "-shortest" }, video },
        { "movie.mov", 32000, 1, { "-c:v", "libx264", "-c:a", "pcm_s16le", "-shortest" }, video },
    };
}

constexpr double Seconds = 3.3;
// The aac decoder fills noise-coded bands from a random generator, so two
// decodes differ by up to about 1e-3; a frame out of place differs by up to
// 0.018 (a 1 kHz tone at 1/8 of full scale).
constexpr float Tolerance = 2e-3f;

std::string makeCase(const FormatCase& c)
{
    std::vector<std::string> args = c.videoFirst;
    std::vector<std::string> input {
        "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=" + std::to_string(c.rate) + ":duration=3.3",
    };
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), { "-ac", std::to_string(c.channels) });
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    return makeFile(c.name, args);
}

std::shared_ptr<av::AudioFile> open(const std::string& path)
{
    return av::AudioFile::openForReading(fileURL(path));
}

// A 16-bit PCM wav of silence with whatever header values are asked for.
std::string wav(uint16_t channels, uint32_t rate, uint32_t frames)
{
    auto u32 = [](uint32_t v) { return std::string { char(v), char(v >> 8), char(v >> 16), char(v >> 24) }; };
    auto u16 = [](uint16_t v) { return std::string { char(v), char(v >> 8) }; };
    uint32_t data = frames * channels * 2;
    return "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + u16(1) + u16(channels) + u32(rate)
        + u32(rate * channels * 2) + u16(uint16_t(channels * 2)) + u16(16) + "data" + u32(data) + std::string(data, '\0');
}

void expectError(const std::string& urlText, av::AudioFileError code, const std::string& fragment)
{
    auto url = foundation::URL::parse(urlText);
    ASSERT_TRUE(url) << urlText;
    try {
        av::AudioFile::openForReading(*url);
        ADD_FAILURE() << urlText << " opened";
    } catch (const foundation::Error& error) {
        EXPECT_EQ(error.domain(), av::AudioFileErrorDomain) << urlText;
        EXPECT_EQ(error.code(), static_cast<long>(code)) << urlText << ": " << error.localizedDescription();
        EXPECT_NE(error.localizedDescription().find(fragment), std::string::npos) << error.localizedDescription();
    }
}

}

// The length is the source's frame count: encoder delay and padding trimmed,
// and the tool's own decode agrees sample for sample over that length.
TEST(AudioFile, LengthAndSamplesMatchTheSourcePerFormat)
{
    for (const auto& c : formatCases()) {
        SCOPED_TRACE(c.name);
        std::string path = makeCase(c);
        auto file = open(path);
        EXPECT_EQ(file->processingFormat(), (av::AudioFormat { double(c.rate), uint32_t(c.channels) }));
        auto ours = readAll(*file, 1000);
        auto tool = decodeWithTool(path, c.channels);
        EXPECT_EQ(file->length(), c.lengthIsTheSource ? std::llround(Seconds * c.rate) : int64_t(tool[0].size()));
        ASSERT_EQ(ours[0].size(), size_t(file->length()));
        ASSERT_GE(tool[0].size(), ours[0].size());
        for (int ch = 0; ch < c.channels; ++ch) {
            for (size_t i = 0; i < ours[ch].size(); ++i) {
                if (std::fabs(ours[ch][i] - tool[ch][i]) > Tolerance) {
                    ADD_FAILURE() << "channel " << ch << " frame " << i << ": " << ours[ch][i] << " vs " << tool[ch][i];
                    break;
                }
            }
        }
    }
}

// Reads of any range, in any order, give the same samples as the front-to-back
// decode: seeks land on the exact frame.
TEST(AudioFile, SegmentReadsAreSampleAccurate)
{
    std::mt19937 random(7);
    for (const auto& c : formatCases()) {
        SCOPED_TRACE(c.name);
        auto file = open(makeCase(c));
        auto reference = readAll(*file, 777);
        int64_t length = file->length();
        std::vector<std::pair<int64_t, uint32_t>> ranges {
            { length - 10, 10 }, { 0, 1 }, { 1, 2000 }, { length / 2, 4096 }, { 1151, 1152 },
            { length - 1, 1 }, { 5000, 300 }, { 4000, 300 }, { length - 3000, 5000 },
        };
        for (int i = 0; i < 12; ++i)
            ranges.emplace_back(std::uniform_int_distribution<int64_t>(0, length - 1)(random), 1 + random() % 3000);

        av::PCMBuffer buffer(file->processingFormat(), 5000);
        for (auto [start, count] : ranges) {
            uint32_t expected = uint32_t(std::min<int64_t>(count, length - start));
            uint32_t got = file->read(buffer, start, count);
            ASSERT_EQ(got, expected) << "at " << start;
            EXPECT_EQ(buffer.frameLength(), got);
            for (int ch = 0; ch < c.channels; ++ch) {
                for (uint32_t i = 0; i < got; ++i) {
                    if (std::fabs(buffer.floatChannelData()[ch][i] - reference[ch][start + i]) > Tolerance) {
                        ADD_FAILURE() << "read at " << start << " differs at +" << i;
                        break;
                    }
                }
            }
        }
    }
}

TEST(AudioFile, ReadsOutsideTheFileOrIntoTheWrongBuffer)
{
    auto file = open(tone("short.wav", 8000, 1, 0.5));
    ASSERT_EQ(file->length(), 4000);
    av::PCMBuffer buffer(file->processingFormat(), 100);
    EXPECT_EQ(file->read(buffer, -1, 10), 0u);
    EXPECT_EQ(file->read(buffer, 4000, 10), 0u);
    EXPECT_EQ(file->read(buffer, 3990, 100), 10u);
    EXPECT_EQ(file->read(buffer, 0, 1000), 100u) << "clamped to the capacity";

    av::PCMBuffer stereo({ 8000, 2 }, 100);
    EXPECT_THROW(file->read(stereo, 0, 10), foundation::Error);
}

// Without a length in its header (no Xing frame in the mp3), the length is
// what a full decode yields; a cut file gives what is there.
TEST(AudioFile, LengthOfFilesWithoutATrustworthyHeader)
{
    std::string plain = tone("noxing.mp3", 44100, 2, 2.0, { "-c:a", "libmp3lame", "-write_xing", "0" });
    auto file = open(plain);
    EXPECT_EQ(file->length(), int64_t(decodeWithTool(plain, 2)[0].size()));

    std::string wav = tone("long.wav", 16000, 1, 2.0);
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string cutWAV = writeBytes("cut.wav", bytes.substr(0, bytes.size() / 2));
    auto cut = open(cutWAV);
    EXPECT_LT(cut->length(), 16000);
    EXPECT_EQ(cut->length(), int64_t(decodeWithTool(cutWAV, 1)[0].size()));
    EXPECT_EQ(int64_t(readAll(*cut)[0].size()), cut->length());

    std::string mp3 = tone("whole.mp3", 44100, 1, 3.0, { "-c:a", "libmp3lame" });
    std::ifstream in3(mp3, std::ios::binary);
    std::string mp3Bytes((std::istreambuf_iterator<char>(in3)), {});
    std::string cutMP3 = writeBytes("cut.mp3", mp3Bytes.substr(0, mp3Bytes.size() / 3));
    auto shorter = open(cutMP3);
    EXPECT_EQ(shorter->length(), int64_t(decodeWithTool(cutMP3, 1)[0].size()));
    EXPECT_EQ(int64_t(readAll(*shorter)[0].size()), shorter->length());
}

TEST(AudioFile, OpeningFailsWithAClearError)
{
    std::string dir = scratchDirectory();
    std::string m4a = tone("for-cutting.m4a", 44100, 2, 1.0, { "-c:a", "aac" });
    std::ifstream in(m4a, std::ios::binary);
    std::string m4aBytes((std::istreambuf_iterator<char>(in)), {});
    std::string random(100000, '\0');
    std::mt19937 generator(3);
    for (auto& b : random)
        b = char(generator());

    expectError("http://127.0.0.1:9/song.mp3", av::AudioFileError::NotAFileURL, "file URL");
    expectError("song.mp3", av::AudioFileError::NotAFileURL, "file URL");
    expectError("file://elsewhere/song.mp3", av::AudioFileError::NotAFileURL, "another host");
    expectError(fileURL(dir + "/missing.mp3").absoluteString(), av::AudioFileError::FileNotFound, "does not exist");
    expectError(fileURL(dir).absoluteString(), av::AudioFileError::NotARegularFile, "not a file");
    expectError(fileURL(writeBytes("empty.mp3", "")).absoluteString(), av::AudioFileError::UnsupportedFormat, "empty");
    expectError(fileURL(writeBytes("text.mp3", "This is not a song.\nJust words.\n")).absoluteString(), av::AudioFileError::UnsupportedFormat, "audio");
    expectError(fileURL(writeBytes("random.mp3", random)).absoluteString(), av::AudioFileError::UnsupportedFormat, "audio");
    expectError(fileURL(writeBytes("random.bin", random)).absoluteString(), av::AudioFileError::UnsupportedFormat, "audio");
    expectError(fileURL(writeBytes("cut.m4a", m4aBytes.substr(0, m4aBytes.size() / 2))).absoluteString(), av::AudioFileError::UnsupportedFormat, "audio");
    // Buffers are sized from the header: absurd formats are refused.
    expectError(fileURL(writeBytes("many.wav", wav(40, 8000, 100))).absoluteString(), av::AudioFileError::UnsupportedFormat, "channels");
    expectError(fileURL(writeBytes("slow.wav", wav(1, 500, 100))).absoluteString(), av::AudioFileError::UnsupportedFormat, "sample rate");
    std::string fine = writeBytes("fine.wav", wav(2, 8000, 100));
    EXPECT_EQ(av::AudioFile::openForReading(fileURL(fine))->length(), 100);
    // URLs that mean another file than they say: cut at an encoded NUL, or
    // relative to the working directory (as a plain relative path is refused).
    expectError(fileURL(fine).absoluteString() + "%00.jpg", av::AudioFileError::NotAFileURL, "NUL");
    expectError("file:" + foundation::percentEncodePath(std::filesystem::relative(fine).string()), av::AudioFileError::NotAFileURL, "relative");
    // Playlists would open further URLs: not an audio container we read.
    expectError(fileURL(writeBytes("list.m3u8", "#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/a.mp3\n")).absoluteString(), av::AudioFileError::UnsupportedFormat, "audio");
}

// Opening decides within a bounded time whether a file holds audio, whatever
// its size: 2 GB of zeros named .mp3 was read to its end (25 s and more), and
// so was audio followed by such a run. Both are sparse files. The bound of
// 20 s here only keeps a stall from hanging the test.
TEST(AudioFile, LargeFilesThatAreNoAudioAreRefusedWithoutReadingThemWhole)
{
    auto openInTime = [](const std::string& path) {
        auto opening = std::async(std::launch::async, [path] { return av::AudioFile::openForReading(fileURL(path)); });
        if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << path << " is still opening";
            opening.wait();
        }
        return opening.get();
    };
    constexpr auto twoGB = std::uintmax_t(2) << 30;

    std::string zeros = writeBytes("zeros.mp3", "");
    std::filesystem::resize_file(zeros, twoGB);
    try {
        openInTime(zeros);
        ADD_FAILURE() << "2 GB of zeros opened as audio";
    } catch (const foundation::Error& error) {
        EXPECT_EQ(error.code(), static_cast<long>(av::AudioFileError::UnsupportedFormat));
        EXPECT_NE(error.localizedDescription().find("no audio was found in it within"), std::string::npos) << error.localizedDescription();
    }

    // The audio ends where the junk starts.
    std::string song = tone("before-junk.mp3", 44100, 1, 1.0, { "-c:a", "libmp3lame", "-b:a", "128k" });
    int64_t songLength = open(song)->length();
    std::string padded = scratchDirectory() + "/junk-after.mp3";
    std::filesystem::copy_file(song, padded);
    std::filesystem::resize_file(padded, twoGB);
    auto file = openInTime(padded);
    EXPECT_NEAR(double(file->length()), double(songLength), 1152 * 2);
}
