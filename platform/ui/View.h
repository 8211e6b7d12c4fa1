#pragma once
// A rectangular area on screen with a background, opacity and subviews,
// laid out by `layoutSubviews` and drawn by the compositor. Views are held
// by std::shared_ptr; a superview holds its subviews strongly and a subview
// its superview weakly. Every call: main thread.

#include "Color.h"
#include "Geometry.h"

#include <memory>
#include <optional>
#include <vector>

namespace ui {

class GraphicsContext;
class Window;

// A touch as hit testing sees it.
struct Event {
    double timestamp = 0;
};

enum class TouchPhase { Began, Moved, Ended, Cancelled };

// One finger's touch, delivered to the view that hit testing chose when it began.
struct Touch {
    TouchPhase phase = TouchPhase::Began;
    Point locationInScreen;
};

// The backing layer's flags that the system sets directly.
struct Layer {
    bool opaque = false;
};

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The frame is in the superview's coordinates (a window's, in the
    // screen's); the bounds are the same size at origin 0, 0. A new size
    // marks the view as needing layout.
    Rect frame() const { return m_frame; }
    virtual void setFrame(Rect frame);
    Rect bounds() const { return { 0, 0, m_frame.size.width, m_frame.size.height }; }

    std::shared_ptr<View> superview() const { return m_superview ? m_superview->weak_from_this().lock() : nullptr; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    // Moves the view from its old superview, if any; it goes on top.
    void addSubview(std::shared_ptr<View> view);
    void insertSubview(std::shared_ptr<View> view, size_t index);
    void removeFromSuperview();
    bool isDescendantOf(const View& other) const;
    // The window this view is in, or none.
    virtual std::shared_ptr<Window> window() const { return m_window.lock(); }

    // Layout: `setNeedsLayout` asks for `layoutSubviews` at the end of the
    // current turn of the main run loop (for views in a window), or at the
    // next `layoutIfNeeded`.
    virtual void layoutSubviews() { }
    void setNeedsLayout();
    bool needsLayout() const { return m_needsLayout; }
    // Lays out this view and its subviews, top down, where needed.
    void layoutIfNeeded();

    std::optional<Color> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(std::optional<Color> color) { m_backgroundColor = color; }
    // Opacity of the view and its subviews, clamped to 0...1.
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    // A drawing hint kept on the layer; the compositor blends either way.
    bool isOpaque() const { return m_layer.opaque; }
    void setOpaque(bool opaque) { m_layer.opaque = opaque; }
    Layer& layer() { return m_layer; }
    bool clipsToBounds() const { return m_clipsToBounds; }
    void setClipsToBounds(bool clips) { m_clipsToBounds = clips; }
    bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { m_userInteractionEnabled = enabled; }

    // How far the screen's unsafe edges (notch, home indicator) reach into
    // this view; zero outside a window.
    EdgeInsets safeAreaInsets() const;

    // The deepest visible, interactive descendant (or this view) containing
    // the point, given in this view's bounds; none otherwise.
    virtual std::shared_ptr<View> hitTest(Point point, const Event* event);
    virtual bool pointInside(Point point, const Event* event) const;
    // A tap that hit testing delivered to this view, in its bounds. Returns
    // whether it was handled; if not, the superview is asked.
    virtual bool handleTap(Point point) { return false; }
    // The touch that began on this view (by hit testing) as it begins, moves
    // and ends. By default each is passed to the superview.
    virtual void touchesBegan(const Touch& touch);
    virtual void touchesMoved(const Touch& touch);
    virtual void touchesEnded(const Touch& touch);

    // Converts between this view's bounds and another view's (none: the screen).
    Point convert(Point point, const View* to) const;
    Rect convert(Rect rect, const View* to) const;

    // Draws the view's own content over its background, in bounds coordinates.
    virtual void draw(GraphicsContext& context) { }

protected:
    View(Rect frame, bool hidden) : m_frame(frame), m_hidden(hidden) { }
    // After the view moved into a window, out of one, or to another one.
    virtual void didMoveToWindow() { }
    virtual void didChangeHidden() { }
    void updateWindow(const std::shared_ptr<Window>& window);

private:
    Point pointInScreen(Point p) const;

    Rect m_frame;
    // Not owning: the superview owns this view and clears the link when it
    // goes. A plain pointer, so that subviews added in a constructor, before
    // any shared_ptr owns the view, still know their superview afterwards.
    View* m_superview = nullptr;
    std::weak_ptr<Window> m_window;
    std::vector<std::shared_ptr<View>> m_subviews;
    std::optional<Color> m_backgroundColor;
    double m_alpha = 1;
    bool m_hidden = false;
    Layer m_layer;
    bool m_clipsToBounds = false;
    bool m_userInteractionEnabled = true;
    bool m_needsLayout = true;
};

}
