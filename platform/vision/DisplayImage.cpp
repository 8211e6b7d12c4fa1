/*
 * Wraps a shared bitmap in a display image, giving null for a null bitmap, and encodes an image's
 * bitmap as PNG.
 */
#include "DisplayImage.h"

#include "PNGEncoder.h"

namespace vision {

std::shared_ptr<DisplayImage> DisplayImage::withBitmap(std::shared_ptr<const Bitmap> bitmap)
{
    return bitmap ? std::make_shared<DisplayImage>(std::move(bitmap)) : nullptr;
}

std::optional<std::vector<uint8_t>> pngRepresentation(const DisplayImage& image)
{
    return encodePNG(*image.bitmap());
}

}
