#pragma once
// What a recording did, for measuring it.

#include <cstdint>

namespace replay {

struct RecordingStatistics {
    int64_t framesWritten = 0;     // frames encoded into the movie
    int64_t picturesCaptured = 0;  // snapshots taken on the main thread
    int64_t picturesDropped = 0;   // snapshots the encoder was too far behind to take
    int64_t framesRepeated = 0;    // copies of the picture before, for a frame or two without one of its own
    int64_t framesHeld = 0;        // longer gaps: the picture before shows on, no frame encoded
    double snapshotSecondsTotal = 0;
    double snapshotSecondsMax = 0;
    double encodeSecondsTotal = 0; // pictures converted and encoded
    int64_t soundFramesWritten = 0;
};

}
