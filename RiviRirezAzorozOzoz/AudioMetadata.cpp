/*
 * Opens an audio file from a URL string and reads its channel count, sample rate, frame count and
 * duration once into const fields, keeping the file open with them. The string constructor opens
 * the file and delegates to the private one. An unparsable URL or an overlong file throws, and
 * then no object is made.
 */
#include "AudioMetadata.h"

#include <limits>

namespace {

constexpr const char* ErrorDomain = "RiviRirezAzorozOzoz";

std::shared_ptr<av::AudioFile> openFile(const std::string& urlString)
{
    auto url = foundation::URL::parse(urlString);
    if (!url)
        throw foundation::Error::make(ErrorDomain, 0, "Invalid audio file URL: \"" + urlString + "\" does not parse as a URL");
    return av::AudioFile::openForReading(*url);
}

uint32_t frameCountOf(const av::AudioFile& file)
{
    // totalSamples is 32 bits wide; a longer file cannot be described.
    int64_t length = file.length();
    if (length > int64_t(std::numeric_limits<uint32_t>::max()))
        throw foundation::Error::make(ErrorDomain, 0,
            "Audio file is too long: " + std::to_string(length) + " frames, at most 4294967295 are supported");
    // A negative length from the file is clamped to 0 frames.
    return uint32_t(std::max<int64_t>(length, 0));
}

}

AudioMetadata::AudioMetadata(const std::string& urlString)
    : AudioMetadata(openFile(urlString))
{
}

AudioMetadata::AudioMetadata(std::shared_ptr<av::AudioFile> openedFile)
    : channelCount(openedFile->processingFormat().channelCount)
    , sampleRate(openedFile->processingFormat().sampleRate)
    , totalSamples(frameCountOf(*openedFile))
    , duration(double(totalSamples) / sampleRate)
    , format(openedFile->processingFormat())
    , file(std::move(openedFile))
{
}
