#pragma once
// A colour in the sRGB colour space, components from 0 to 1, alpha not
// premultiplied. Plain value; any thread.

namespace ui {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Color rgb(double r, double g, double b, double a = 1) { return { r, g, b, a }; }
    static Color clear() { return { 0, 0, 0, 0 }; }
    static Color black() { return { 0, 0, 0, 1 }; }
    static Color white() { return { 1, 1, 1, 1 }; }

    Color withAlpha(double a) const { return { red, green, blue, a }; }
    bool operator==(const Color&) const = default;
};

}
