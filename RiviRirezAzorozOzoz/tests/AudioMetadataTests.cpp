// Opening audio files as metadata: the facts of good files, clear errors for
// bad ones.

#include "AudioMetadata.h"
#include "AudioFixtures.h"

#include <gtest/gtest.h>

TEST(AudioMetadata, FactsOfAFile)
{
    AudioFixtures files;
    ASSERT_TRUE(files.tone("tone48k.wav", 48000, 2, 10));
    ASSERT_TRUE(files.tone("mono.flac", 44100, 1, 1));

    AudioMetadata metadata(files.url("tone48k.wav"));
    EXPECT_EQ(metadata.channelCount, 2u);
    EXPECT_EQ(metadata.sampleRate, 48000);
    // totalSamples counts frames, not samples per channel: 10 s at 48000 Hz is 480000 frames for
    // both stereo channels together.
    EXPECT_EQ(metadata.totalSamples, 480000u);
    EXPECT_EQ(metadata.duration, 10);
    EXPECT_EQ(metadata.format, (av::AudioFormat { 48000, 2 }));
    ASSERT_NE(metadata.file, nullptr);
    EXPECT_EQ(metadata.file->length(), 480000);

    AudioMetadata mono(files.url("mono.flac"));
    EXPECT_EQ(mono.channelCount, 1u);
    EXPECT_EQ(mono.sampleRate, 44100);
    EXPECT_EQ(mono.totalSamples, 44100u);
    EXPECT_DOUBLE_EQ(mono.duration, 1.0);
}

TEST(AudioMetadata, BadInputIsAClearError)
{
    AudioFixtures files;
    files.text("text.mp3", "this is not audio\n");
    files.text("empty.wav", "");
    ASSERT_TRUE(files.tone("truncated.mp3", 44100, 2, 1));
    // Cutting the encoded tone to 100 bytes leaves a file that exists but cannot be read as audio.
    std::filesystem::resize_file(files.path("truncated.mp3"), 100);

    struct Case {
        std::string url;
        // The empty and the space-containing URL fail before any file is touched, under the
        // project's own domain. Every URL that parses, whether remote, relative, missing, not
        // audio, empty, truncated or a folder, fails in the audio file domain.
        std::string domain; // of the error
    } cases[] = {
        { "", "RiviRirezAzorozOzoz" },
        { "file:///tmp/a b.wav", "RiviRirezAzorozOzoz" },
        { "http://example.invalid/song.mp3", av::AudioFileErrorDomain },
        { "song.mp3", av::AudioFileErrorDomain }, // a relative URL, never a path
        { files.url("missing.wav"), av::AudioFileErrorDomain },
        { files.url("text.mp3"), av::AudioFileErrorDomain },
        { files.url("empty.wav"), av::AudioFileErrorDomain },
        { files.url("truncated.mp3"), av::AudioFileErrorDomain },
        { AudioFixtures::fileURL(files.dir()), av::AudioFileErrorDomain },
    };
    for (const auto& c : cases) {
        try {
            AudioMetadata metadata(c.url);
            ADD_FAILURE() << "opened \"" << c.url << "\"";
        } catch (const foundation::Error& error) {
            EXPECT_EQ(error.domain(), c.domain) << c.url;
            // Every failure has to carry a readable message, not just a domain.
            EXPECT_FALSE(error.localizedDescription().empty()) << c.url;
        }
    }

    try {
        AudioMetadata metadata("file:///tmp/a b.wav");
    } catch (const foundation::Error& error) {
        // The message for an unparseable URL quotes the URL as given, and its code is 0.
        EXPECT_EQ(error.localizedDescription(), "Invalid audio file URL: \"file:///tmp/a b.wav\" does not parse as a URL");
        EXPECT_EQ(error.code(), 0);
    }
}
