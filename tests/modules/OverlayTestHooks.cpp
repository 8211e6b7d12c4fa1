/*
 * Builds the overlay test module's async functions, which hand all work on windows, the screen,
 * the frame clock and the shared emitter to the main thread through syncOnMain. Overlays created
 * through the class registry are kept alive in a main-thread list and addressed by their index in
 * it. A single recorder listener appends what the shared emitter delivers to a mutex-guarded list,
 * which recorded reads back. The screen readers share region, which takes one snapshot and maps a
 * rectangle in points to clipped pixel bounds, and pixelAt, which addresses four-byte pixels in
 * that snapshot.
 */
#include "OverlayTestHooks.h"

#include "EventEmitter.h"

#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "foundation/ClassRegistry.h"
#include "ui/FrameClock.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <any>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>

using foundation::Array;
using foundation::Object;

namespace {

constexpr double Pi = 3.14159265358979323846;

struct Overlay {
    // Holding both the window and the controller keeps them alive while the overlay is listed;
    // removeOverlays drops them.
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> controller;
};

// Main thread only.
std::vector<Overlay>& overlays()
{
    // A function-local static, created on first use.
    static std::vector<Overlay> list;
    return list;
}

struct Recorded {
    std::string name;
    std::optional<std::string> data;
    // Whether the listener ran on the main thread when it recorded this notification.
    bool onMain;
};

// Guards recorded, because the recorder may append from any thread it is called on while recorded
// reads from the async function's thread.
std::mutex recordMutex;
std::vector<Recorded> recorded;
// The listener currently added by startRecording, or null. startRecording replaces it and
// stopRecording resets it, both only inside syncOnMain.
std::shared_ptr<EventListener> recorder;

Overlay& overlayAt(double index)
{
    auto& list = overlays();
    // !(index >= 0) also rejects NaN. A fractional index is truncated, so 1.7 selects overlay 1.
    if (!(index >= 0) || index >= double(list.size()))
        throw std::invalid_argument("no overlay with that index");
    return list[size_t(index)];
}

// The screen as it is now, with a rectangle in points clipped to its pixels.
struct Region {
    ui::Image image;
    // Pixel bounds, half-open: x0 and y0 are included, x1 and y1 are excluded.
    int x0, y0, x1, y1;
};

Region region(double x, double y, double width, double height)
{
    Region r;
    // The snapshot is taken on the main thread, and its pixels are then read on the caller's
    // thread.
    dispatch::syncOnMain([&] { r.image = ui::Screen::main().snapshot(); });
    double s = r.image.scale();
    r.x0 = std::max(0, int(std::lround(x * s)));
    r.y0 = std::max(0, int(std::lround(y * s)));
    // Points are scaled to pixels and rounded. At scale 2, x 10.3 and width 5 give x0 =
    // lround(20.6) = 21 and x1 = lround(30.6) = 31, so ten columns, which are then clipped to the
    // image.
    r.x1 = std::min(r.image.width(), int(std::lround((x + width) * s)));
    r.y1 = std::min(r.image.height(), int(std::lround((y + height) * s)));
    // A rectangle that clips to nothing is an error, so callers never loop over an empty region.
    if (r.x0 >= r.x1 || r.y0 >= r.y1)
        throw std::invalid_argument("the rectangle lies outside the screen");
    return r;
}

const uint8_t* pixelAt(const ui::Image& image, int x, int y)
{
    // Each pixel is four bytes, and rows step by bytesPerRow, which can exceed width * 4. Callers
    // therefore read within one row at a time.
    return image.data() + size_t(y) * image.bytesPerRow() + size_t(x) * 4;
}

}

framework::ModuleDefinition OverlayTestHooks::definition()
{
    return framework::ModuleDefinition()
        .name("OverlayTestHooks")
        // A window like the app's overlay window: as tall as the screen,
        // 25 points above the middle, at the alert level + 1, showing the
        // controller that "makeShipDetailsUI:" gives. Returns its index.
        .asyncFunction("showOverlay", [] {
            double index = 0;
            dispatch::syncOnMain([&] {
                auto& registry = foundation::ClassRegistry::shared();
                // Makes an instance by class name and sends it the selector with the string
                // "overlay". any_cast throws std::bad_any_cast if the result is not a view
                // controller pointer.
                auto instance = registry.create("HUDViewInterface");
                auto result = registry.send(instance, "HUDViewInterface", "makeShipDetailsUI:", { std::string("overlay") });
                auto controller = std::any_cast<std::shared_ptr<ui::ViewController>>(result);
                ui::Rect screen = ui::Screen::main().bounds();
                // The origin sits 25 points above the screen's middle and the height is the full
                // screen height, so the window runs past the bottom. On an 800-point screen it
                // spans y 375 to 1175.
                auto window = std::make_shared<ui::Window>(ui::Rect { 0, screen.height() / 2 - 25, screen.width(), screen.height() });
                window->layer().opaque = false;
                window->setRootViewController(controller);
                controller->view()->setBackgroundColor(ui::Color::clear());
                window->setWindowLevel(ui::WindowLevel::alert + 1);
                window->makeKeyAndVisible();
                window->setOpaque(false);
                overlays().push_back({ window, controller });
                // The index is the overlay's position in the list and stays valid until
                // removeOverlays clears it.
                index = double(overlays().size() - 1);
            });
            return index;
        })
        // Takes the overlay's view out of its window, or puts it back.
        .asyncFunction("setOverlayOnScreen", [](double index, bool onScreen) {
            dispatch::syncOnMain([&] {
                auto& overlay = overlayAt(index);
                // The controller still owns the view after it is removed, so putting it back
                // re-adds the same view and sizes it to fill the window.
                auto view = overlay.controller->view();
                if (onScreen) {
                    overlay.window->addSubview(view);
                    view->setFrame(overlay.window->bounds());
                } else {
                    view->removeFromSuperview();
                }
            });
            // Appearance settles at the end of the turn.
            dispatch::syncOnMain([] { });
        })
        // Hides every window below the alert level (the host's own), so that
        // the overlay is seen over black.
        .asyncFunction("hideLowerWindows", [] {
            dispatch::syncOnMain([] {
                // The overlay, at alert + 1, stays visible. Nothing here unhides the hidden
                // windows afterwards.
                for (auto& w : ui::Screen::main().windows())
                    if (w->windowLevel() < ui::WindowLevel::alert)
                        w->setHidden(true);
            });
        })
        .asyncFunction("removeOverlays", [] {
            dispatch::syncOnMain([] {
                // Each window is hidden before the list drops its references.
                for (auto& o : overlays())
                    o.window->setHidden(true);
                overlays().clear();
            });
        })
        // Identities of the listeners that the shared emitter holds, in order.
        .asyncFunction("listeners", [] {
            Array ids;
            dispatch::syncOnMain([&] {
                for (auto& l : EventEmitter::shared().listeners()) {
                    char text[32];
                    // The addresses serve only as identities to compare between calls, and 32
                    // bytes hold any %p text.
                    std::snprintf(text, sizeof text, "%p", static_cast<void*>(l.get()));
                    ids.emplace_back(std::string(text));
                }
            });
            return ids;
        })
        // A listener of its own, added after those present, that records
        // each notification and whether it ran on the main thread.
        .asyncFunction("startRecording", [] {
            dispatch::syncOnMain([] {
                {
                    std::lock_guard lock(recordMutex);
                    // Cleared under the lock, so a notification being recorded at that moment
                    // cannot interleave with the reset.
                    recorded.clear();
                }
                // Removing the previous recorder first keeps at most one recorder of this module
                // on the emitter.
                if (recorder)
                    EventEmitter::shared().removeListener(recorder);
                recorder = std::make_shared<EventListener>([](const std::string& name, const std::optional<std::string>& data) {
                    // Locks because the emitter may call it off the main thread, which is what
                    // onMain records.
                    std::lock_guard lock(recordMutex);
                    recorded.push_back({ name, data, dispatch::isMainThread() });
                });
                EventEmitter::shared().addListener(recorder);
            });
        })
        .asyncFunction("stopRecording", [] {
            dispatch::syncOnMain([] {
                if (recorder)
                    EventEmitter::shared().removeListener(recorder);
                // recorded is left as it is, so it can still be read after stopping.
                recorder.reset();
            });
        })
        .asyncFunction("recorded", [] {
            Array list;
            // The lock is held while copying, so entries the recorder adds meanwhile wait. Absent
            // data comes back as null.
            std::lock_guard lock(recordMutex);
            for (auto& r : recorded)
                list.emplace_back(Object { { "name", r.name }, { "data", r.data ? foundation::Value(*r.data) : foundation::Value(nullptr) }, { "main", r.onMain } });
            return list;
        })
        .asyncFunction("setManualClock", [](bool manual) { dispatch::syncOnMain([&] { ui::FrameClock::main().setManual(manual); }); })
        .asyncFunction("advanceClock", [](double milliseconds) {
            // !(milliseconds >= 0) also rejects NaN, and 3.6e6 ms is the hour that the message
            // names.
            if (!(milliseconds >= 0) || milliseconds > 3.6e6)
                throw std::invalid_argument("expected a number of milliseconds from 0 to an hour");
            dispatch::syncOnMain([&] {
                // duration_cast to the clock's duration drops any remainder finer than one tick.
                ui::FrameClock::main().advance(std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double, std::milli>(milliseconds)));
            });
        })
        // A digest of a rectangle of the screen, in points: equal digests, equal pixels.
        .asyncFunction("screenDigest", [](double x, double y, double width, double height) {
            Region r = region(x, y, width, height);
            uint64_t hash = 1469598103934665603ull; // FNV-1a
            for (int row = r.y0; row < r.y1; ++row) {
                const uint8_t* p = pixelAt(r.image, r.x0, row);
                // Each row hashes (x1 - x0) * 4 bytes, alpha included, starting at the region's
                // left edge, so bytes past the region's right edge are never mixed in.
                for (int i = 0; i < (r.x1 - r.x0) * 4; ++i)
                    hash = (hash ^ p[i]) * 1099511628211ull;
            }
            char text[17];
            // Sixteen hex digits plus the terminator fill the 17 bytes.
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
            return std::string(text);
        })
        // Sums of the red, green and blue values in a rectangle.
        .asyncFunction("regionSum", [](double x, double y, double width, double height) {
            Region r = region(x, y, width, height);
            double sums[3] = {};
            for (int py = r.y0; py < r.y1; ++py)
                for (int px = r.x0; px < r.x1; ++px)
                    for (int c = 0; c < 3; ++c)
                        sums[c] += pixelAt(r.image, px, py)[c];
            return Array { sums[0], sums[1], sums[2] };
        })
        // [r, g, b, a] at a point.
        .asyncFunction("pixel", [](double x, double y) {
            // A 1 by 1 point rectangle, of which only the top-left pixel is read. At scale 2, the
            // point (10, 4) reads pixel (20, 8).
            Region r = region(x, y, 1, 1);
            const uint8_t* p = pixelAt(r.image, r.x0, r.y0);
            return Array { p[0], p[1], p[2], p[3] };
        })
        // The bounds, in points, of the pixels within a rectangle whose colour
        // is within `tolerance` of [r, g, b]; null when there are none.
        .asyncFunction("colorBounds", [](double x, double y, double width, double height, foundation::Value color, double tolerance) {
            auto& rgb = color.asArray();
            // The colour must have exactly three components, compared in order with channels 0, 1
            // and 2.
            if (rgb.size() != 3)
                throw std::invalid_argument("expected a colour [r, g, b]");
            Region r = region(x, y, width, height);
            // bx1 stays -1 until a pixel matches, which is how "none found" is detected below.
            int bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = -1, by1 = -1;
            for (int py = r.y0; py < r.y1; ++py)
                for (int px = r.x0; px < r.x1; ++px) {
                    const uint8_t* p = pixelAt(r.image, px, py);
                    bool match = true;
                    for (int c = 0; c < 3; ++c)
                        match = match && std::abs(double(p[c]) - rgb[c].asNumber()) <= tolerance;
                    if (match) {
                        bx0 = std::min(bx0, px), by0 = std::min(by0, py);
                        bx1 = std::max(bx1, px), by1 = std::max(by1, py);
                    }
                }
            if (bx1 < 0)
                return foundation::Value(nullptr);
            double s = r.image.scale();
            // The pixel bounds are inclusive, hence the + 1, and dividing by scale turns them back
            // into points. At scale 2, matches in columns 20 to 29 give x 10 and width 5.
            return foundation::Value(Object { { "x", bx0 / s }, { "y", by0 / s }, { "width", (bx1 - bx0 + 1) / s }, { "height", (by1 - by0 + 1) / s } });
        })
        // Where, going clockwise on screen from the right, the ring around
        // a centre lacks its bright stroke: the middle of the longest dark
        // arc, in degrees from 0 to 360.
        .asyncFunction("ringGapAngle", [](double cx, double cy, double radius) {
            // The snapshot rectangle adds 2 points around the ring. The samples still use
            // whole-image pixel coordinates, computed from the centre and clamped to the image.
            Region r = region(cx - radius - 2, cy - radius - 2, 2 * radius + 4, 2 * radius + 4);
            double s = r.image.scale();
            // 720 samples place one every half degree.
            constexpr int Samples = 720;
            std::vector<bool> bright(Samples);
            for (int i = 0; i < Samples; ++i) {
                double a = 2 * Pi * i / Samples;
                // Screen y grows downward, so as a increases the sample turns clockwise on screen,
                // starting from the right.
                int px = int(std::floor((cx + radius * std::cos(a)) * s)), py = int(std::floor((cy + radius * std::sin(a)) * s));
                px = std::clamp(px, 0, r.image.width() - 1);
                py = std::clamp(py, 0, r.image.height() - 1);
                const uint8_t* p = pixelAt(r.image, px, py);
                bright[i] = p[0] > p[2] / 2; // white has red, the blue behind it none
            }
            int bestStart = -1, bestLength = 0;
            for (int start = 0; start < Samples; ++start) {
                // A dark arc is counted only from its first dark sample, the one after a bright
                // sample, wrapping at 720. When every sample is dark, or every one is bright, no
                // start qualifies and the result is null.
                if (bright[start] || !bright[(start + Samples - 1) % Samples])
                    continue;
                int length = 0;
                while (length < Samples && !bright[(start + length) % Samples])
                    ++length;
                if (length > bestLength)
                    bestStart = start, bestLength = length;
            }
            if (bestStart < 0)
                return foundation::Value(nullptr);
            // Finds the middle sample and multiplies by half a degree. Start 710 with length 30
            // gives (710 + 14.5) * 0.5 = 362.25, which fmod wraps to 2.25.
            double middle = (bestStart + (bestLength - 1) / 2.0) * 360.0 / Samples;
            return foundation::Value(std::fmod(middle, 360.0));
        })
        .asyncFunction("saveScreenshot", [](std::string path) {
            // The PNG is written on the main thread to the given path.
            dispatch::syncOnMain([&] { ui::Screen::main().saveScreenshotPNG(path); });
        });
}
