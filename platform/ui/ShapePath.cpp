#include "ShapePath.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ui::detail {

namespace {

constexpr double Pi = 3.14159265358979323846;

void roundedRect(cairo_t* cr, const Rect& r, double radius)
{
    radius = std::min(radius, std::min(r.width(), r.height()) / 2);
    if (radius <= 0) {
        cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
        return;
    }
    // Clockwise on screen from the top edge, like the rectangle.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -Pi / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, Pi / 2);
    cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, Pi / 2, Pi);
    cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, Pi, 3 * Pi / 2);
    cairo_close_path(cr);
}

// Continuous corners: each corner is a quarter of a superellipse that
// starts further from the corner than a circular arc would and bends
// gradually, so the curvature grows from zero at the straight edges instead
// of jumping. Its extent and exponent are chosen so that the corner cuts
// as deep along the diagonal as a circular corner of the same radius; when
// there is no room to start earlier (the radius is half the shorter side)
// the exponent is 2 and the corner is circular, so such ends stay round.
void continuousRoundedRect(cairo_t* cr, const Rect& r, double radius)
{
    double half = std::min(r.width(), r.height()) / 2;
    radius = std::min(radius, half);
    if (radius <= 0) {
        cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
        return;
    }
    constexpr double ExtentPerRadius = 1.528;
    double extent = std::min(ExtentPerRadius * radius, half);
    // Depth along the diagonal of a circular corner: radius * (1 - 1/sqrt 2).
    double depth = radius * (1 - std::sqrt(0.5));
    double exponent = std::max(2.0, -std::log(2.0) / std::log(1 - depth / extent));
    constexpr int Steps = 24;
    // Corners clockwise on screen from the top right; each quarter runs
    // from the edge before it to the edge after it.
    struct Corner {
        double cx, cy, sx, sy;
    } corners[4] = {
        { r.maxX() - extent, r.minY() + extent, 1, -1 },
        { r.maxX() - extent, r.maxY() - extent, 1, 1 },
        { r.minX() + extent, r.maxY() - extent, -1, 1 },
        { r.minX() + extent, r.minY() + extent, -1, -1 },
    };
    cairo_new_sub_path(cr);
    for (int k = 0; k < 4; ++k) {
        auto& c = corners[k];
        for (int i = 0; i <= Steps; ++i) {
            double t = (Pi / 2) * i / Steps;
            // The top-right and bottom-left quarters start on a horizontal edge, the others on a vertical one.
            double a = (k % 2 == 0) ? t : Pi / 2 - t;
            double x = extent * std::pow(std::sin(a), 2 / exponent);
            double y = extent * std::pow(std::cos(a), 2 / exponent);
            cairo_line_to(cr, c.cx + c.sx * x, c.cy + c.sy * y);
        }
    }
    cairo_close_path(cr);
}

void fullPath(cairo_t* cr, const ShapeGeometry& shape, const Rect& r)
{
    switch (shape.kind) {
    case ShapeGeometry::Kind::Rectangle:
        cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
        break;
    case ShapeGeometry::Kind::Circle: {
        double radius = std::min(r.width(), r.height()) / 2;
        Point c = r.center();
        // Starts at the rightmost point and runs clockwise on screen.
        cairo_new_sub_path(cr);
        cairo_arc(cr, c.x, c.y, radius, 0, 2 * Pi);
        cairo_close_path(cr);
        break;
    }
    case ShapeGeometry::Kind::RoundedRectangle:
        if (shape.cornerStyle == RoundedCornerStyle::Continuous)
            continuousRoundedRect(cr, r, shape.cornerRadius);
        else
            roundedRect(cr, r, shape.cornerRadius);
        break;
    case ShapeGeometry::Kind::Capsule:
        roundedRect(cr, r, std::min(r.width(), r.height()) / 2);
        break;
    }
}

// Keeps the part of the flattened outline between two fractions of its length.
void trimmedPath(cairo_t* cr, const ShapeGeometry& shape, const Rect& r)
{
    double from = shape.trimFrom, to = shape.trimTo;
    if (to <= from)
        return;
    cairo_save(cr);
    cairo_new_path(cr);
    fullPath(cr, shape, r);
    cairo_path_t* path = cairo_copy_path_flat(cr);
    cairo_new_path(cr);
    cairo_restore(cr);

    struct Segment {
        Point a, b;
        double length;
        bool startsSubpath;
    };
    std::vector<Segment> segments;
    Point current, subpathStart;
    bool newSubpath = true;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* d = &path->data[i];
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO:
            current = subpathStart = { d[1].point.x, d[1].point.y };
            newSubpath = true;
            break;
        case CAIRO_PATH_LINE_TO: {
            Point p { d[1].point.x, d[1].point.y };
            segments.push_back({ current, p, std::hypot(p.x - current.x, p.y - current.y), newSubpath });
            newSubpath = false;
            current = p;
            break;
        }
        case CAIRO_PATH_CLOSE_PATH:
            segments.push_back({ current, subpathStart, std::hypot(subpathStart.x - current.x, subpathStart.y - current.y), newSubpath });
            newSubpath = false;
            current = subpathStart;
            break;
        case CAIRO_PATH_CURVE_TO:
            break; // not present in a flattened path
        }
    }
    cairo_path_destroy(path);

    double total = 0;
    for (auto& s : segments)
        total += s.length;
    if (total <= 0)
        return;
    double start = from * total, end = to * total, at = 0;
    bool drawing = false;
    auto lerp = [](Point a, Point b, double t) { return Point { a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t }; };
    for (auto& s : segments) {
        double s0 = at, s1 = at + s.length;
        at = s1;
        if (s.startsSubpath)
            drawing = false;
        if (s1 <= start || s0 >= end || s.length <= 0)
            continue;
        double t0 = std::max(0.0, (start - s0) / s.length), t1 = std::min(1.0, (end - s0) / s.length);
        Point p0 = lerp(s.a, s.b, t0), p1 = lerp(s.a, s.b, t1);
        if (!drawing || t0 > 0)
            cairo_move_to(cr, p0.x, p0.y);
        cairo_line_to(cr, p1.x, p1.y);
        drawing = true;
    }
}

}

void appendShapePath(cairo_t* cr, const ShapeGeometry& shape, const Rect& rect)
{
    if (rect.isEmpty())
        return;
    if (shape.trimFrom <= 0 && shape.trimTo >= 1)
        fullPath(cr, shape, rect);
    else
        trimmedPath(cr, shape, rect);
}

void applyStrokeStyle(cairo_t* cr, const StrokeStyle& style)
{
    cairo_set_line_width(cr, style.lineWidth);
    switch (style.lineCap) {
    case LineCap::Butt:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        break;
    case LineCap::Round:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        break;
    case LineCap::Square:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        break;
    }
    switch (style.lineJoin) {
    case LineJoin::Miter:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        break;
    case LineJoin::Round:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        break;
    case LineJoin::Bevel:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
        break;
    }
    cairo_set_miter_limit(cr, style.miterLimit);
    std::vector<double> dash;
    for (double d : style.dash)
        if (std::isfinite(d) && d >= 0)
            dash.push_back(d);
    bool allZero = std::all_of(dash.begin(), dash.end(), [](double d) { return d == 0; });
    if (dash.empty() || allZero)
        cairo_set_dash(cr, nullptr, 0, 0);
    else
        cairo_set_dash(cr, dash.data(), int(dash.size()), style.dashPhase);
}

}
