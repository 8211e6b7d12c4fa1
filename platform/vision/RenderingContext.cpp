#include "RenderingContext.h"

#include "ImagePixels.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace vision {

RenderingContext::RenderingContext(const RenderingContextOptions&) { }

std::shared_ptr<Bitmap> RenderingContext::createBitmap(const Image& image, const Rect& rect)
{
    cv::Rect target(int(std::lround(rect.x)), int(std::lround(rect.y)), int(std::lround(rect.width)), int(std::lround(rect.height)));
    if (target.width <= 0 || target.height <= 0)
        return nullptr;
    try {
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = target.width;
        bitmap->height = target.height;
        bitmap->bytesPerRow = size_t(target.width) * 4;
        bitmap->pixels.resize(bitmap->bytesPerRow * size_t(target.height));
        cv::Mat out(target.height, target.width, CV_8UC4, bitmap->pixels.data(), bitmap->bytesPerRow);

        const Rect e = image.extent();
        cv::Rect source(int(std::lround(e.x)), int(std::lround(e.y)), int(std::lround(e.width)), int(std::lround(e.height)));
        cv::Rect overlap = source & target;
        if (overlap.empty())
            return bitmap; // all transparent
        cv::Mat from = image.pixels().mat(overlap - source.tl());
        cv::Mat into = out(overlap - target.tl());
        if (from.channels() == 1)
            cv::cvtColor(from, into, cv::COLOR_GRAY2BGRA);
        else
            cv::cvtColor(from, into, cv::COLOR_mRGBA2RGBA); // un-premultiply; channel order is kept
        return bitmap;
    } catch (const cv::Exception&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}
