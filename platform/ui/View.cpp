/*
 * Keeps the view tree: the links between superviews and subviews, which window each view is in,
 * the layout flags, hit testing and coordinate conversion. Adding or removing a subview calls
 * updateWindow, which walks the moved subtree, marks views that enter a window as needing layout
 * and calls didMoveToWindow on each view whose window changed. setNeedsLayout reports to the
 * Screen only for views in a window, and layoutIfNeeded later walks the tree top down. Points are
 * converted by adding frame origins up to a Window or to the root of the tree.
 */
#include "View.h"

#include "Screen.h"
#include "Window.h"

#include <algorithm>
#include <stdexcept>

namespace ui {

View::View(Rect frame)
    : m_frame(frame)
{
}

View::~View()
{
    // The subviews may still be held elsewhere; clearing their plain back pointer makes their
    // superview() return none instead of a freed view.
    for (auto& child : m_subviews)
        child->m_superview = nullptr;
}

void View::setFrame(Rect frame)
{
    // Only a new size needs layout; a new origin leaves the subviews where they are in this view's
    // bounds.
    bool resized = frame.size != m_frame.size;
    m_frame = frame;
    if (resized)
        setNeedsLayout();
}

void View::addSubview(std::shared_ptr<View> view)
{
    insertSubview(std::move(view), m_subviews.size());
}

void View::insertSubview(std::shared_ptr<View> view, size_t index)
{
    if (!view || view.get() == this)
        throw std::invalid_argument("a view cannot be its own subview");
    if (isDescendantOf(*view))
        throw std::invalid_argument("a view cannot be added to one of its own subviews");
    // Reordering within this view: the window and layout stay as they are. Example: subviews A, B,
    // C and A inserted at 2: erasing gives B, C, old 0 < 2 makes the index 1, and the result is B,
    // A, C.
    if (view->m_superview == this) {
        auto it = std::find(m_subviews.begin(), m_subviews.end(), view);
        size_t old = size_t(it - m_subviews.begin());
        m_subviews.erase(it);
        if (old < index)
            --index;
        m_subviews.insert(m_subviews.begin() + std::min(index, m_subviews.size()), view);
        return;
    }
    // A view in a window that moves to another superview in that window gets didMoveToWindow
    // twice: once when it leaves (no window) and once when it arrives.
    view->removeFromSuperview();
    view->m_superview = this;
    m_subviews.insert(m_subviews.begin() + std::min(index, m_subviews.size()), view);
    view->updateWindow(window());
    setNeedsLayout();
}

void View::removeFromSuperview()
{
    if (!m_superview)
        return;
    auto parent = superview();
    auto self = weak_from_this().lock(); // keep alive while we leave
    auto& siblings = m_superview->m_subviews;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    m_superview = nullptr;
    updateWindow(nullptr);
}

bool View::isDescendantOf(const View& other) const
{
    // Starts at this view, so a view counts as its own descendant.
    for (const View* v = this; v; v = v->m_superview)
        if (v == &other)
            return true;
    return false;
}

void View::updateWindow(const std::shared_ptr<Window>& window)
{
    // The walk stops at a nested window, so its subtree keeps that window.
    if (dynamic_cast<Window*>(this))
        return; // a window is its own window, whatever its superview
    bool changed = m_window.lock() != window;
    m_window = window;
    auto children = m_subviews; // callbacks may change the list
    for (auto& child : children)
        child->updateWindow(window);
    // The subviews are updated first, so didMoveToWindow already sees them in the new window.
    if (changed) {
        if (window)
            setNeedsLayout();
        didMoveToWindow();
    }
}

void View::setNeedsLayout()
{
    m_needsLayout = true;
    // Outside a window only the flag is set; a later layoutIfNeeded runs it, and updateWindow asks
    // again when the view enters a window.
    if (window())
        Screen::main().setNeedsLayout();
}

void View::layoutIfNeeded()
{
    // The reference keeps this view alive if layoutSubviews removes it from its superview.
    auto self = shared_from_this();
    if (m_needsLayout) {
        // Cleared before the call, so a setNeedsLayout made inside layoutSubviews marks the view
        // again rather than being lost.
        m_needsLayout = false;
        layoutSubviews();
    }
    // Copied after layoutSubviews, so subviews it adds are laid out in the same pass.
    auto children = m_subviews;
    for (auto& child : children)
        child->layoutIfNeeded();
}

void View::setAlpha(double alpha)
{
    m_alpha = std::clamp(alpha, 0.0, 1.0);
}

void View::setHidden(bool hidden)
{
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    didChangeHidden();
}

EdgeInsets View::safeAreaInsets() const
{
    auto w = window();
    if (!w)
        return {};
    Rect inScreen = convert(bounds(), nullptr);
    const Screen& screen = Screen::main();
    Rect safe = screen.bounds().inset(screen.safeAreaInsets());
    EdgeInsets e;
    // Each inset is how far the safe rectangle's edge lies inside this view, within the view's
    // size. Example: a safe top at screen y 47 and a view at y 20, 100 high: top = 27; a view
    // below y 47 gets 0.
    e.top = std::clamp(safe.minY() - inScreen.minY(), 0.0, inScreen.height());
    e.left = std::clamp(safe.minX() - inScreen.minX(), 0.0, inScreen.width());
    e.bottom = std::clamp(inScreen.maxY() - safe.maxY(), 0.0, inScreen.height());
    e.right = std::clamp(inScreen.maxX() - safe.maxX(), 0.0, inScreen.width());
    return e;
}

std::shared_ptr<View> View::hitTest(Point point, const Event* event)
{
    if (m_hidden || !m_userInteractionEnabled || m_alpha < 0.01)
        return nullptr;
    if (!pointInside(point, event))
        return nullptr;
    // Last subview first: later subviews lie on top, so the topmost hit wins.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        auto& child = *it;
        // A child's frame is in this view's bounds, so subtracting its origin gives the point in
        // the child's bounds.
        Point local = point - child->m_frame.origin;
        if (auto hit = child->hitTest(local, event))
            return hit;
    }
    return shared_from_this();
}

void View::touchesBegan(const Touch& touch)
{
    if (auto parent = superview())
        parent->touchesBegan(touch);
}

void View::touchesMoved(const Touch& touch)
{
    if (auto parent = superview())
        parent->touchesMoved(touch);
}

void View::touchesEnded(const Touch& touch)
{
    if (auto parent = superview())
        parent->touchesEnded(touch);
}

bool View::pointInside(Point point, const Event*) const
{
    return bounds().contains(point);
}

Point View::pointInScreen(Point p) const
{
    const View* v = this;
    for (;;) {
        // Each origin moves the point into the next superview's coordinates; a window's frame is
        // already in the screen's, so the walk stops there.
        p = p + v->m_frame.origin;
        if (dynamic_cast<const Window*>(v))
            return p;
        if (!v->m_superview)
            return p;
        v = v->m_superview;
    }
}

Point View::convert(Point point, const View* to) const
{
    Point screen = pointInScreen(point);
    if (!to)
        return screen;
    // Example: a point 5, 5 in a view at screen 10, 10 is 15, 15; a target at screen 12, 0 gets 3,
    // 15.
    Point origin = to->pointInScreen({ 0, 0 });
    return screen - origin;
}

Rect View::convert(Rect rect, const View* to) const
{
    return { convert(rect.origin, to), rect.size };
}

}
