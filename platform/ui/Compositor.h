#pragma once
// Turns what the screen shows into one image: black, then every visible
// window from the lowest level up, each view as its background, its own
// drawn content and then its subviews, under its opacity. Main thread.

#include "Image.h"

namespace ui {

class Screen;
class View;

class Compositor {
public:
    // pixelWidth x pixelHeight RGBA pixels of the screen, at its scale.
    static Image render(const Screen& screen);
    // One view tree alone, at the given scale, over transparent pixels.
    static Image renderView(View& view, double scale);
};

}
