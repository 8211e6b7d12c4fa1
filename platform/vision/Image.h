#pragma once
// A Core Image image: immutable pixels over an extent. Copies share the
// pixels. Unlike Core Image, operations compute their result at once.
// Pixels are kept premultiplied by alpha, as Core Image works.

#include "Geometry.h"
#include "PixelBuffer.h"

#include "foundation/URL.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vision {

// The options of loading an image from a URL.
struct ImageLoadOptions {
    // Turn the image upright by the orientation stored with it.
    bool applyOrientation { false };
};

class Image;
using FilterParameters = std::map<std::string, Image>;

// Filter parameter names.
inline constexpr const char* InputMaskImageKey = "inputMaskImage";

class Image {
public:
    // Any thread. The decoded contents of a local file URL; nothing when the
    // URL is not a local file URL, or the file cannot be read or decoded.
    static std::optional<Image> fromURL(const foundation::URL& url, const ImageLoadOptions& options = {});
    // Any thread. A copy of the buffer's pixels, extent (0, 0, width, height).
    static Image fromPixelBuffer(const PixelBuffer& buffer);

    Rect extent() const { return m_extent; }

    // Any thread. The image moved by the transform, resampled bilinearly.
    Image applyingTransform(const AffineTransform& transform) const;
    // Any thread. The output of the named filter with this image as its input
    // image; nothing for an unknown filter or missing parameters. Filters:
    //  "CIBlendWithMask": this image where the mask (InputMaskImageKey) is
    //  full, transparent where it is zero, weighted in between. (No
    //  background image: nothing here needs one.)
    std::optional<Image> applyingFilter(const std::string& name, const FilterParameters& parameters) const;

    struct Pixels; // the platform's storage; see ImagePixels.h
    const Pixels& pixels() const { return *m_pixels; }
    Image(std::shared_ptr<const Pixels> pixels, Rect extent);

private:
    std::shared_ptr<const Pixels> m_pixels;
    Rect m_extent;
};

}
