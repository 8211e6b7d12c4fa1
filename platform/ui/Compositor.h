#pragma once
// Turns what the screen shows into one image: black, then every visible
// window from the lowest level up, each view as its background, its own
// drawn content and then its subviews, under its opacity. Main thread.

#include "Image.h"

#include <cstdint>
#include <vector>

namespace ui {

class Screen;
class View;

class Compositor {
public:
    // pixelWidth x pixelHeight RGBA pixels of the screen, at its scale.
    static Image render(const Screen& screen);
    // The same picture as B, G, R, A bytes, rows top to bottom without
    // padding, into `pixels` (resized; its storage is reused). The screen is
    // opaque, so every alpha is 255 and no conversion is needed: the cheap
    // form for taking many frames.
    static void renderBGRA(const Screen& screen, std::vector<uint8_t>& pixels);
    // One view tree alone, at the given scale, over transparent pixels.
    static Image renderView(View& view, double scale);
};

}
