/*
 * Bounds a rectangle after an affine transform by mapping its four corners and taking their
 * extremes.
 */
#include "Geometry.h"

#include <algorithm>

namespace vision {

Rect applyTransform(const Rect& rect, const AffineTransform& t)
{
    const double xs[] = { rect.x, rect.x + rect.width };
    const double ys[] = { rect.y, rect.y + rect.height };
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (double x : xs) {
        for (double y : ys) {
            double px = t.a * x + t.c * y + t.tx;
            double py = t.b * x + t.d * y + t.ty;
            minX = std::min(minX, px), maxX = std::max(maxX, px);
            minY = std::min(minY, py), maxY = std::max(maxY, py);
        }
    }
    // Rect (0, 0, 10, 20) under scale (2, -1) has corners at x 0 or 20 and y 0 or -20, giving (0,
    // -20, 20, 20).
    return { minX, minY, maxX - minX, maxY - minY };
}

}
