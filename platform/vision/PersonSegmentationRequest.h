#pragma once
// Vision's person segmentation: a mask that is full where people are.
// Backed by a person-segmentation network (256x256 input) converted at build
// time and run by OpenCV's dnn module; the mask is the network's 256x256
// output, whatever the quality level.

#include "PixelBuffer.h"
#include "Request.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vision {

enum class QualityLevel : int {
    Accurate = 0,
    Balanced = 1,
    Fast = 2,
};

// A result carrying a pixel buffer (the mask).
struct PixelBufferObservation {
    std::shared_ptr<PixelBuffer> pixelBuffer;
    float confidence { 1 };
};

class PersonSegmentationRequest : public Request {
public:
    QualityLevel qualityLevel { QualityLevel::Balanced };
    PixelFormat outputPixelFormat { PixelFormat::OneComponent8 };

    // The thread performing the request.
    void perform(const Image& image) override;
    // Nothing before the request was performed.
    const std::optional<std::vector<PixelBufferObservation>>& results() const { return m_results; }

private:
    std::optional<std::vector<PixelBufferObservation>> m_results;
};

// Any thread. The model file the request loads: the one installed beside the running
// executable, else the one the build made.
std::string personSegmentationModelPath();

}
