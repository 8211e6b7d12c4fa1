#pragma once
// One recording in progress: the screen's pictures handed over by the main
// thread, and the app's sound, encoded on a thread of the recording's own
// into a movie file. The main thread only queues pictures and never waits
// for the encoder; when the encoder falls behind by several frames, new
// pictures are dropped. A frame or two without a picture of its own (a
// late timer) gets a copy of the one before, so that the movie keeps its
// constant rate; in a longer gap the picture before simply shows on, so
// that an encoder that falls behind does not also have to encode copies. The
// encoder (and the encoder's own threads) run at a lower priority than the
// rest of the app: what the screen shows comes first.

#include "replay/MovieWriter.h"
#include "replay/RecordingStatistics.h"

#include "foundation/Error.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace av {
class AudioInput;
}

namespace replay {

// One picture of the screen: B, G, R, A bytes, rows without padding.
struct Picture {
    std::vector<uint8_t> bgra;
    int width = 0;
    int height = 0;
};

class Recording {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int FramesPerSecond = 30;

    struct Desc {
        std::string path;
        int width = 0; // pixels
        int height = 0;
        bool microphone = false; // left out, with a diagnostic, where there is none
    };

    // Any thread: starts the encoder thread, which opens the movie file and
    // the encoders. Throws foundation::Error when they do not open.
    explicit Recording(const Desc& desc);
    // Ends the encoder thread; the file is left unfinished.
    ~Recording();

    // Main thread: the recording's time starts at `start`; sound from now on.
    void begin(Clock::time_point start);
    // Main thread: storage for the next picture, reused from earlier ones.
    std::vector<uint8_t> takeStorage();
    // Main thread: the picture of frame `index`. Never waits.
    void addFrame(Picture picture, int64_t index);
    // Main thread: what one snapshot cost, for the statistics.
    void noteSnapshot(Clock::duration cost);

    // Any thread but the main one: ends the movie at `frameCount` frames with
    // the sound of as long, and waits until it is written. Throws foundation::Error.
    void finish(int64_t frameCount);

    RecordingStatistics statistics() const;

private:
    void run(const Desc& desc);
    void encode();
    void encodePicture(const Picture& picture, int64_t index);
    // Copies of the last picture up to `index`, or none for a long gap;
    // at the end, a long gap still takes one copy, which carries the movie to its end.
    void coverGap(int64_t index, bool atEnd);
    int64_t soundPosition(Clock::time_point now) const;

    std::unique_ptr<MovieWriter> m_writer; // the encoder thread's once opened
    std::unique_ptr<av::AudioInput> m_microphone;
    Clock::time_point m_start;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<Picture, int64_t>> m_pictures;
    std::vector<std::vector<uint8_t>> m_spareStorage;
    std::optional<int64_t> m_finishAt;
    bool m_opened { false };
    bool m_begun { false };
    bool m_done { false };
    bool m_quit { false };
    std::optional<foundation::Error> m_failure;
    RecordingStatistics m_statistics;
    std::thread m_thread;

    int64_t m_lastIndex { -1 }; // encoder thread
};

}
