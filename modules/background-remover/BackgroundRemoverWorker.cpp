#include "BackgroundRemoverWorker.h"

#include "dispatch/Queue.h"
#include "foundation/Error.h"
#include "foundation/FileManager.h"
#include "foundation/URL.h"
#include "vision/DisplayImage.h"
#include "vision/Image.h"
#include "vision/ImageRequestHandler.h"
#include "vision/PersonSegmentationRequest.h"
#include "vision/RenderingContext.h"

#include <memory>

namespace {

constexpr const char* ErrorDomain = "BackgroundRemover";

void rejectWith(const host::PromiseRejectBlock& reject, long code, const std::string& message)
{
    reject(ErrorDomain, message, foundation::Error(ErrorDomain, code));
}

}

void BackgroundRemoverWorker::removeBackground(std::optional<std::string> imageURI, host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject)
{
    // The string as a URL (not as a file path).
    auto url = foundation::URL::parse(imageURI.value_or(""));
    if (!url) {
        rejectWith(reject, 3, "Invalid URL");
        return;
    }

    // The image, upright.
    auto image = vision::Image::fromURL(*url, { .applyOrientation = true });
    if (!image) {
        rejectWith(reject, 4, "Unable to load image");
        return;
    }

    // The handler (no orientation hint: the image is upright) and the request.
    auto handler = std::make_shared<vision::ImageRequestHandler>(*image, foundation::Object {});
    auto request = std::make_shared<vision::PersonSegmentationRequest>();
    request->qualityLevel = vision::QualityLevel::Accurate;
    request->outputPixelFormat = vision::PixelFormat::OneComponent8;

    // Everything else off the method queue.
    auto runPersonSegmentation = [handler, request, image = *image, url = *url, resolve = std::move(resolve), reject = std::move(reject)] {
        try {
            // The segmentation, synchronously on this thread.
            try {
                handler->performRequests({ request });
            } catch (const foundation::Error& error) {
                reject(ErrorDomain, "Error removing background", error);
                return;
            }

            // Only the first observation counts.
            const auto& results = request->results();
            if (!results || results->empty() || !results->front().pixelBuffer) {
                rejectWith(reject, 5, "No segmentation results");
                return;
            }

            // The intermediate images live only until the bitmap exists.
            std::shared_ptr<vision::Bitmap> bitmap;
            {
                // The mask, stretched over the image by the ratio of the extents.
                vision::Image mask = vision::Image::fromPixelBuffer(*results->front().pixelBuffer);
                double scaleX = image.extent().width / mask.extent().width;
                double scaleY = image.extent().height / mask.extent().height;
                vision::Image scaledMask = mask.applyingTransform(vision::AffineTransform::makeScale(scaleX, scaleY));

                // No background image: what the mask leaves out becomes transparent.
                auto output = image.applyingFilter("CIBlendWithMask", { { vision::InputMaskImageKey, scaledMask } });

                vision::RenderingContext context(vision::RenderingContextOptions {});
                bitmap = output ? context.createBitmap(*output, output->extent()) : nullptr;
            }
            if (!bitmap) {
                rejectWith(reject, 6, "Error creating CGImage");
                return;
            }

            // photo.jpg -> <temporary directory>/photo.jpg.png
            auto picture = vision::DisplayImage::withBitmap(std::move(bitmap));
            foundation::URL outputURL = foundation::temporaryDirectoryURL().appendingPathComponent(url.lastPathComponent()).appendingPathExtension("png");

            auto data = vision::pngRepresentation(*picture);
            if (!data) {
                rejectWith(reject, 7, "Error saving image");
                return;
            }

            // Written whole or not at all: two jobs writing the same name
            // leave the file of the one that wrote last.
            try {
                foundation::writeData(*data, outputURL.path());
            } catch (const foundation::Error& error) {
                reject(ErrorDomain, "Error removing background", error);
                return;
            }

            resolve(foundation::Value(outputURL.absoluteString()));
        } catch (const std::exception& e) {
            // Nothing above should throw; if it does (memory), the promise still settles.
            reject(ErrorDomain, "Error removing background", foundation::Error::make("NSCocoaErrorDomain", 256, e.what()));
        }
    };
    dispatch::globalQueue(dispatch::QoS::UserInitiated)->async(std::move(runPersonSegmentation));
}
