#pragma once
// Rectangles and affine transforms in image space (pixels; origin at the
// top left, which Core Image would put at the bottom left: the module only
// scales, so the two agree).

#include <cmath>

namespace vision {

struct Rect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };

    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool operator==(const Rect&) const = default;
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a { 1 }, b { 0 }, c { 0 }, d { 1 }, tx { 0 }, ty { 0 };

    static AffineTransform makeScale(double sx, double sy) { return { sx, 0, 0, sy, 0, 0 }; }
    bool isAxisAligned() const { return b == 0 && c == 0; }
};

// The smallest rectangle holding the transformed rectangle.
Rect applyTransform(const Rect& rect, const AffineTransform& t);

}
