#pragma once
// What a recording did, for measuring it.

#include <cstdint>

namespace replay {

struct RecordingStatistics {
    int64_t framesWritten = 0;     // frames in the movie
    int64_t picturesCaptured = 0;  // snapshots taken on the main thread
    int64_t picturesDropped = 0;   // snapshots the encoder was too far behind to take
    int64_t framesRepeated = 0;    // frames without a picture of their own (late timer, dropped picture)
    double snapshotSecondsTotal = 0;
    double snapshotSecondsMax = 0;
    double encodeSecondsTotal = 0; // pictures converted and encoded
    int64_t soundFramesWritten = 0;
};

}
