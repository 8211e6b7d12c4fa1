#pragma once
// A QuickTime movie written with FFmpeg: H.264 video (libx264) at a fixed
// frame rate from BGRA pictures, and AAC stereo sound from planar float
// samples. The movie is complete once `finish` returns. One thread at a
// time; the recorder's encoder thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace replay {

struct MovieDesc {
    std::string path;
    int width = 0;  // pixels; odd sizes lose their last column or row
    int height = 0;
    int framesPerSecond = 30;
    int sampleRate = 48000;
};

class MovieWriter {
public:
    // Opens the file and both encoders. Throws foundation::Error
    // (RecordingErrorDomain) when either is not possible.
    explicit MovieWriter(const MovieDesc& desc);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // The picture shown from frame `index` (frames since the start, rising;
    // a picture shows until the next one's index). Scaled to the movie's
    // size when it differs.
    void addVideoFrame(const uint8_t* bgra, int width, int height, size_t bytesPerRow, int64_t index);
    // The last picture again, as frame `index`; nothing before the first picture.
    void repeatVideoFrame(int64_t index);
    bool hasVideoFrame() const;
    int64_t lastVideoIndex() const;

    // Stereo sound following what came before.
    void addAudio(const float* left, const float* right, size_t frames);

    // Ends the picture at frame `endIndex` (the last picture shows until
    // then), flushes both encoders and writes the movie's index. Throws
    // foundation::Error.
    void finish(int64_t endIndex);

    int64_t videoFramesWritten() const;
    int64_t audioFramesWritten() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
