#pragma once
// Performs requests on one image (Vision's image request handler).

#include "Image.h"
#include "Request.h"

#include "foundation/Value.h"

#include <memory>
#include <vector>

namespace vision {

class ImageRequestHandler {
public:
    // Any thread. The options dictionary holds no option this platform knows.
    ImageRequestHandler(Image image, foundation::Object options = {});

    // Any thread, synchronous: performs the requests in order. Throws the
    // foundation::Error of the first that fails (domain VisionErrorDomain).
    void performRequests(const std::vector<std::shared_ptr<Request>>& requests);

private:
    Image m_image;
};

}
