/*
 * Gives tests two async functions that read back what a shader view and the screen hold. viewState
 * finds the view by its tag and copies its uniform model into a plain object: both Uniforms
 * records go through describe, and every vector and the 64-bin spectrum go through numbers.
 * screenDigest hashes one rectangle of a screen snapshot into a hex string. Both functions do the
 * lookup or the snapshot inside syncOnMain, which must return before its results are read, and do
 * the converting and hashing afterwards.
 */
#include "ShaderViewTestHooks.h"

#include "RiviRirezAzorozOzoz.h"

#include "dispatch/Queue.h"
#include "framework/AppContext.h"
#include "ui/Screen.h"

#include <cmath>
#include <cstdio>

using foundation::Array;
using foundation::Object;

namespace {

// Reads count floats in a row starting at values, so the components a caller points at must lie
// one after another in memory.
Array numbers(const float* values, size_t count)
{
    Array array;
    for (size_t i = 0; i < count; ++i)
        array.emplace_back(static_cast<double>(values[i]));
    return array;
}

Object describe(const Uniforms& u)
{
    return Object {
        { "iTime", u.iTime },
        { "iResolution", numbers(&u.iResolution.x, 2) },
        { "varFloat1", u.varFloat1 },
        { "varFloat2", u.varFloat2 },
        { "varFloat3", u.varFloat3 },
        { "varCumulativeFloat1", u.varCumulativeFloat1 },
        { "varCumulativeFloat2", u.varCumulativeFloat2 },
        { "varCumulativeFloat3", u.varCumulativeFloat3 },
        { "color1", numbers(&u.color1.x, 3) },
        { "color2", numbers(&u.color2.x, 3) },
        { "color3", numbers(&u.color3.x, 3) },
        { "intensity1", u.intensity1 },
        { "intensity2", u.intensity2 },
        { "intensity3", u.intensity3 },
        { "bass", u.bass },
        { "cumulativeBass", u.cumulativeBass },
        { "moveToMusic", u.moveToMusic },
        { "spectrum", numbers(u.spectrum.elements, 64) },
    };
}

}

framework::ModuleDefinition ShaderViewTestHooks::definition()
{
    return framework::ModuleDefinition()
        .name("ShaderViewTestHooks")
        // The state of the view JavaScript made with `tag`; null when it is not mounted.
        .asyncFunction("viewState", [this](double tag) -> foundation::Value {
            // The context is taken before the hop to the main thread; the block writes into state
            // by reference, and state is returned only after syncOnMain has finished.
            auto context = appContext();
            foundation::Value state(nullptr);
            dispatch::syncOnMain([&] {
                auto view = std::dynamic_pointer_cast<RiviRirezAzorozOzoz>(context ? context->view(tag) : nullptr);
                // An unknown tag or a view of another type leaves state null.
                if (!view)
                    return;
                auto& model = *view->uniformsModel;
                state = Object {
                    { "pendingUniforms", describe(model.pendingUniforms) },
                    { "uniforms", describe(model.uniforms.get()) },
                    { "spectrum", numbers(model.spectrum.elements, 64) },
                    { "isPaused", model.isPaused.get() },
                    { "shader", model.shader.get() },
                    { "attached", view->superview() != nullptr },
                };
            });
            return state;
        })
        // A digest of what the screen shows in a rectangle given in points:
        // equal digests, equal pixels.
        .asyncFunction("screenDigest", [](double x, double y, double width, double height) {
            ui::Image image;
            dispatch::syncOnMain([&] { image = ui::Screen::main().snapshot(); });
            double scale = image.scale();
            // Points are scaled to pixels and rounded, then clamped to the image: with x 10.2,
            // width 20 and scale 2, the columns run from 20 up to, but not including, 60.
            int x0 = std::max(0, int(std::lround(x * scale))), y0 = std::max(0, int(std::lround(y * scale)));
            int x1 = std::min(image.width(), int(std::lround((x + width) * scale)));
            int y1 = std::min(image.height(), int(std::lround((y + height) * scale)));
            // An empty rectangle, or one wholly off screen, throws instead of returning the digest
            // of no bytes.
            if (x0 >= x1 || y0 >= y1)
                throw std::invalid_argument("the rectangle lies outside the screen");
            uint64_t hash = 1469598103934665603ull; // FNV-1a
            for (int row = y0; row < y1; ++row) {
                // Each row starts at its own bytesPerRow offset, so padding at row ends never
                // enters the hash; four bytes are taken per pixel.
                const uint8_t* p = image.data() + row * image.bytesPerRow() + x0 * 4;
                for (int i = 0; i < (x1 - x0) * 4; ++i)
                    hash = (hash ^ p[i]) * 1099511628211ull;
            }
            char text[17];
            // Always 16 zero-padded hex digits; text has one more byte for the terminator.
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
            return std::string(text);
        });
}
