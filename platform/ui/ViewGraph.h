#pragma once
// The lasting side of declarative content: one node per place in the
// rendered element tree, kept from render to render while the element at
// that place keeps its kind. Nodes hold what must outlive a single render:
// running animations, hosted views and their coordinators, subscriptions,
// whether appear actions ran. Internal to the hosting view. Main thread.

#include "Animation.h"
#include "Element.h"
#include "GraphicsContext.h"

#include "dispatch/RunLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ui::detail {

struct Proposal {
    std::optional<double> width;
    std::optional<double> height;
};

// What flows down the tree to the content: colours and fonts.
struct Environment {
    Color foreground = Color::black();
    Font font = Font::body();
    bool bold = false;
};

// A value that may be on its way from an old target to a new one.
class AnimatedValue {
public:
    void reset(double value);
    void retarget(double target, const std::optional<Animation>& animation, dispatch::Clock::time_point now);
    double valueAt(dispatch::Clock::time_point now) const;
    double target() const { return m_target; }
    bool isAnimating(dispatch::Clock::time_point now) const;

private:
    double m_from = 0;
    double m_target = 0;
    std::optional<Animation> m_animation;
    dispatch::Clock::time_point m_start;
};

struct Node {
    Element element;
    std::vector<std::unique_ptr<Node>> children;
    Rect rect; // in the hosting view's bounds

    AnimatedValue animated; // opacity or rotation
    std::optional<AnimationKey> animationKey;
    bool appeared = false;
    std::shared_ptr<std::function<void(const void*)>> receiveAction;
    const void* receivePublisher = nullptr;
    Cancellable receiveSubscription;
    std::shared_ptr<void> coordinator;
    std::shared_ptr<View> hostedView;

    // The last blurred shadow and the mask it was made from, reused while
    // the content's shape stays the same (a turning spinner inside an
    // opaque card casts the same shadow every frame).
    struct ShadowCache {
        std::vector<uint8_t> source;
        int width = 0, height = 0, step = 0;
        double sigma = 0;
        std::shared_ptr<void> blurred; // cairo A8 surface
        // For content whose paint covers exactly its clip shape: the shape,
        // where it lay and the device transform, so nothing is drawn to check.
        std::optional<ShapeGeometry> shape;
        Rect shapeRect;
        double matrix[6] = {};
    };
    mutable ShadowCache shadowCache;

    struct Measured {
        std::optional<double> width;
        Size size;
    };
    std::vector<Measured> textCache;
};

class ViewGraph {
public:
    // Hosted views become subviews of `host`.
    explicit ViewGraph(View& host);
    ~ViewGraph();
    ViewGraph(const ViewGraph&) = delete;
    ViewGraph& operator=(const ViewGraph&) = delete;

    // Brings the nodes in line with `root`. Appear and disappear actions
    // that this causes are returned, to be run once the graph is consistent.
    std::vector<std::function<void()>> update(const Element& root, const Transaction& transaction, bool onScreen);
    // Runs the appear or disappear actions for coming on or going off screen.
    std::vector<std::function<void()>> setOnScreen(bool onScreen);

    // Sizes and places the content in `bounds`, centred in its safe part.
    void layout(const Rect& bounds, const EdgeInsets& safeArea);
    void draw(cairo_t* cr, dispatch::Clock::time_point now) const;

    // The action of the front-most button at the point, if any.
    std::function<void()> buttonActionAt(Point point) const;
    bool isAnimating(dispatch::Clock::time_point now) const;
    // Where drawing can leave paint, in the host's bounds: the laid-out
    // content with its shadows, strokes and turns. Empty without content.
    Rect inkBounds() const;
    // Where what is drawn at `to` can differ from what was drawn at `from`
    // because animations moved on (nothing else changed in between).
    Rect changedInk(dispatch::Clock::time_point from, dispatch::Clock::time_point to) const;
    const Node* root() const { return m_root.get(); }

private:
    View& m_host;
    std::unique_ptr<Node> m_root;
};

// Pango text in the content's font; shared with the tests' expectations.
Size measureText(const std::string& text, const Environment& env, std::optional<double> width);
void drawText(cairo_t* cr, const std::string& text, const Environment& env, const Rect& rect);

}
