#pragma once
// Vision's image-analysis requests and their errors.

#include "Image.h"

#include "foundation/Error.h"

namespace vision {

inline constexpr const char* VisionErrorDomain = "VisionErrorDomain";

enum class VisionErrorCode : long {
    InvalidFormat = 2,
    OperationFailed = 3,
    InvalidImage = 13,
    InvalidModel = 15,
};

foundation::Error visionError(VisionErrorCode code, std::string description);

class Request {
public:
    virtual ~Request() = default;
    // The thread performing the request. Throws foundation::Error on failure.
    virtual void perform(const Image& image) = 0;
};

}
