/*
 * Runs each request on one image in order and reports every failure as a foundation::Error in the
 * vision domain.
 */
#include "ImageRequestHandler.h"

#include <opencv2/core.hpp>

namespace vision {

foundation::Error visionError(VisionErrorCode code, std::string description)
{
    return foundation::Error::make(VisionErrorDomain, long(code), std::move(description));
}

ImageRequestHandler::ImageRequestHandler(Image image, foundation::Object)
    : m_image(std::move(image))
{
}

void ImageRequestHandler::performRequests(const std::vector<std::shared_ptr<Request>>& requests)
{
    // An image with no area fails the whole call before any request runs.
    if (m_image.extent().isEmpty())
        throw visionError(VisionErrorCode::InvalidImage, "The image is empty");
    for (const auto& request : requests) {
        // Null entries are skipped.
        if (!request)
            continue;
        try {
            request->perform(m_image);
        } catch (const foundation::Error&) {
            throw;
        } catch (const cv::Exception& e) {
            throw visionError(VisionErrorCode::OperationFailed, std::string("The request failed: ") + e.what());
        } catch (const std::bad_alloc&) {
            throw visionError(VisionErrorCode::OperationFailed, "The request ran out of memory");
        }
    }
}

}
