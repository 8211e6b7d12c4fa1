/*
 * Error codes for the screen recorder, and a helper that makes a foundation::Error in
 * RecordingErrorDomain from one of the codes and a description.
 */
#pragma once
// The screen recorder's errors.

#include "foundation/Error.h"

#include <string>

namespace replay {

inline constexpr const char* RecordingErrorDomain = "RPRecordingErrorDomain";

enum class RecordingError : long {
    Failed = -5804,
    FailedToSave = -5812,
    FailedToObtainURL = -5820,
    AttemptToStopNonRecording = -5829,
    AttemptToStartInRecordingState = -5830,
};

inline foundation::Error recordingError(RecordingError code, const std::string& description)
{
    // The enum's value becomes the error's numeric code.
    return foundation::Error::make(RecordingErrorDomain, static_cast<long>(code), description);
}

}
