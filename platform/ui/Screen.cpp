/*
 * Holds the one screen's description, a weak list of the windows that were shown, and the single
 * touch in progress, and routes hit tests, taps and touches through those windows. Windows join
 * through windowDidShow and leave through windowDidHide. windows() drops dead and hidden entries
 * and sorts the rest bottom to top, and hit testing walks that list from the top. Layout requests
 * are merged into one Layout-phase job of the update cycle, while snapshot lays out at once and
 * then renders.
 */
#include "Screen.h"

#include "Compositor.h"
#include "UpdateCycle.h"
#include "Window.h"

#include "foundation/NotificationCenter.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

namespace ui {

Screen& Screen::main()
{
    static Screen* screen = new Screen; // never destroyed: windows may outlive static teardown
    return *screen;
}

void Screen::setCaptured(bool captured)
{
    // Only a real change posts the notification, so setting the same value again notifies no one.
    if (captured == m_captured)
        return;
    m_captured = captured;
    foundation::NotificationCenter::defaultCenter().post(ScreenCapturedDidChangeNotification);
}

void Screen::configure(const ScreenDesc& desc)
{
    // Every check runs before m_desc is assigned, so a call that throws leaves the previous
    // description in force.
    auto finitePositive = [](double v) { return std::isfinite(v) && v > 0; };
    if (!finitePositive(desc.size.width) || !finitePositive(desc.size.height) || !finitePositive(desc.scale))
        throw std::invalid_argument("screen size and scale must be positive numbers");
    // The limit applies to pixels, not points: 390 points at scale 2 is 780 pixels, but 8200
    // points at scale 2 is 16400 and throws.
    if (desc.size.width * desc.scale > 16384 || desc.size.height * desc.scale > 16384)
        throw std::invalid_argument("screen too large: at most 16384 pixels in each direction");
    const EdgeInsets& e = desc.safeAreaInsets;
    for (double v : { e.top, e.left, e.bottom, e.right })
        if (!std::isfinite(v) || v < 0)
            throw std::invalid_argument("safe area insets must be finite and not negative");
    m_desc = desc;
    // Size, scale and safe area reach every view (drawable sizes, safe-area
    // layout), so everything on screen is laid out again.
    std::function<void(View&)> invalidate = [&](View& v) {
        v.setNeedsLayout();
        for (auto& child : v.subviews())
            invalidate(*child);
    };
    // Hidden windows are not in this list, so their views are not marked here.
    for (auto& w : windows())
        invalidate(*w);
}

int Screen::pixelWidth() const
{
    // Rounded to the nearest pixel, so 375.3 points at scale 3 (1125.9) gives 1126.
    return int(std::lround(m_desc.size.width * m_desc.scale));
}

int Screen::pixelHeight() const
{
    return int(std::lround(m_desc.size.height * m_desc.scale));
}

void Screen::prune() const
{
    // m_windows is mutable so that const readers such as windows() can drop expired entries.
    m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(), [](auto& w) { return w.expired(); }), m_windows.end());
}

std::vector<std::shared_ptr<Window>> Screen::windows() const
{
    prune();
    std::vector<std::shared_ptr<Window>> result;
    for (auto& weak : m_windows)
        if (auto w = weak.lock(); w && !w->isHidden())
            result.push_back(std::move(w));
    // Level decides first; within a level a later order stamp sorts higher, so the last element is
    // the topmost window.
    std::stable_sort(result.begin(), result.end(), [](auto& a, auto& b) {
        if (a->windowLevel() != b->windowLevel())
            return a->windowLevel() < b->windowLevel();
        return a->orderStamp() < b->orderStamp();
    });
    return result;
}

void Screen::windowDidShow(const std::shared_ptr<Window>& window)
{
    prune();
    // The duplicate check keeps one entry for a window that is shown again.
    bool known = std::any_of(m_windows.begin(), m_windows.end(), [&](auto& w) { return w.lock() == window; });
    if (!known)
        m_windows.push_back(window);
    window->setNeedsLayout();
}

void Screen::windowDidHide(const std::shared_ptr<Window>& window)
{
    // Expired entries go in the same pass, and the key window is released if it is the one being
    // hidden.
    m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(), [&](auto& w) { return w.expired() || w.lock() == window; }),
        m_windows.end());
    if (m_keyWindow.lock() == window)
        m_keyWindow.reset();
}

void Screen::setKeyWindow(const std::shared_ptr<Window>& window)
{
    m_keyWindow = window;
}

std::shared_ptr<View> Screen::hitTest(Point point, const Event* event) const
{
    auto all = windows();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        auto& w = *it;
        // The screen point becomes window-local by subtracting the window's origin: a window at
        // (0, 100) gets (10, 50) for the screen point (10, 150).
        if (auto hit = w->hitTest(point - w->frame().origin, event))
            return hit;
    }
    return nullptr;
}

namespace {

bool deliverTap(const std::shared_ptr<View>& hit, Point point)
{
    // Each view in the chain gets the point relative to its own origin, as convert gives it for a
    // null target, and the walk stops at the first view that returns true.
    for (auto v = hit; v; v = v->superview())
        if (v->handleTap(point - v->convert(Point { 0, 0 }, nullptr)))
            return true;
    return false;
}

}

bool Screen::sendTap(Point point)
{
    Event event;
    return deliverTap(hitTest(point, &event), point);
}

std::shared_ptr<View> Screen::sendTouch(TouchPhase phase, Point point)
{
    Touch touch { phase, point };
    if (phase == TouchPhase::Began) {
        // std::exchange clears the touch before the old view hears its cancel, so the new touch
        // never reaches a stale view.
        if (auto previous = std::exchange(m_touchView, nullptr))
            previous->touchesEnded({ TouchPhase::Cancelled, point });
        Event event;
        m_touchView = hitTest(point, &event);
        if (m_touchView)
            m_touchView->touchesBegan(touch);
        return m_touchView;
    }
    // This local copy keeps the view alive after m_touchView is reset below.
    auto view = m_touchView;
    if (!view)
        return nullptr;
    if (phase == TouchPhase::Moved) {
        view->touchesMoved(touch);
        return view;
    }
    // The touch is cleared before touchesEnded, so a call back into sendTouch from that handler
    // finds no touch in progress.
    m_touchView.reset();
    view->touchesEnded(touch);
    // A cancelled touch, or a view that has left its window, makes no tap. Otherwise a tap is sent
    // only when the finger lifts inside the view's bounds.
    if (phase == TouchPhase::Ended && view->window()) {
        Point local = point - view->convert(Point { 0, 0 }, nullptr);
        if (view->bounds().contains(local))
            deliverTap(view, point);
    }
    return view;
}

void Screen::layoutIfNeeded()
{
    for (auto& w : windows())
        w->layoutIfNeeded();
}

void Screen::setNeedsLayout()
{
    if (m_layoutScheduled)
        return;
    m_layoutScheduled = true;
    UpdateCycle::main().schedule(UpdateCycle::Phase::Layout, [this] {
        // The flag is cleared before laying out, so a request made during layout schedules one
        // more pass.
        m_layoutScheduled = false;
        layoutIfNeeded();
    });
}

Image Screen::snapshot()
{
    // Layout runs now rather than waiting for the run loop turn, so the image reflects pending
    // changes.
    layoutIfNeeded();
    return Compositor::render(*this);
}

void Screen::saveScreenshotPNG(const std::string& path)
{
    snapshot().writePNG(path);
}

}
