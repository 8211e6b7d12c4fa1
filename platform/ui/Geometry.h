/*
 * Small geometry value types; Rect derives its edges from origin and size and returns new rects
 * instead of changing itself.
 */
#pragma once
// Points, sizes, rectangles and edge insets in points (not pixels). The
// origin is the top-left corner and y grows downwards. Plain values; any thread.

#include <algorithm>
#include <cmath>

namespace ui {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
    Point operator+(Point o) const { return { x + o.x, y + o.y }; }
    Point operator-(Point o) const { return { x - o.x, y - o.y }; }
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) { }
    Rect(double x, double y, double w, double h) : origin { x, y }, size { w, h } { }

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    Point center() const { return { origin.x + size.width / 2, origin.y + size.height / 2 }; }
    // Written with negations so NaN sizes count as empty, as do zero and negative ones.
    bool isEmpty() const { return !(size.width > 0) || !(size.height > 0); }

    // Half-open on the far edges, as touch targets are.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

    Rect offsetBy(double dx, double dy) const { return { origin.x + dx, origin.y + dy, size.width, size.height }; }
    // Each side shrinks inwards and the size never goes below zero: width 10 with left 4 and right
    // 8 gives width 0, while the origin still moves right by 4.
    Rect inset(const EdgeInsets& e) const
    {
        return { origin.x + e.left, origin.y + e.top, std::max(0.0, size.width - e.left - e.right),
            std::max(0.0, size.height - e.top - e.bottom) };
    }
    // Touching or disjoint rects give the default rect at the origin: (0,0,10,10) and (10,0,5,5)
    // yield x0 = 10 and x1 = 10, so the result is empty.
    Rect intersection(const Rect& o) const
    {
        double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
        double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        if (x1 <= x0 || y1 <= y0)
            return {};
        return { x0, y0, x1 - x0, y1 - y0 };
    }
    bool operator==(const Rect&) const = default;
};

}
