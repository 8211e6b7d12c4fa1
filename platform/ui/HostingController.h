#pragma once
// A view controller whose view shows declarative content. The root element
// is rendered when the view is made and again, once per turn of the main
// run loop, after any state cell or observed model that the content read
// has changed. The content is centred in the view's safe area unless it
// ignores the safe area. The view draws its content into a layer of its
// own, as large as the paint reaches, again at every frame of the frame
// clock while an animation runs; the compositor shows the layer. Main thread.

#include "DependencyTracking.h"
#include "Element.h"
#include "View.h"
#include "ViewController.h"

#include "dispatch/RunLoop.h"

#include <map>
#include <memory>
#include <optional>

namespace ui {

namespace detail {
class ViewGraph;
}

class HostingView : public View, public DependencyTracker {
public:
    explicit HostingView(Element root);
    ~HostingView() override;

    const Element& rootElement() const { return m_root; }
    // Renders the new root at the end of this turn.
    void setRootElement(Element root);

    // Renders now if a render is pending (normally done at the end of the turn).
    void renderIfNeeded();
    // How many times the content has been rendered (for diagnostics and tests).
    uint64_t renderCount() const { return m_renderCount; }
    // Whether an animation is still running at `now` (default: the frame clock's time).
    bool isAnimating(std::optional<dispatch::Clock::time_point> now = std::nullopt) const;
    // Draws the content into the layer for the frame clock's time, if it
    // is not already drawn for it. Returns whether it drew.
    bool displayIfNeeded();
    // How many times the layer was drawn (for diagnostics and benchmarks).
    uint64_t displayCount() const { return m_displayCount; }

    void layoutSubviews() override;
    void draw(GraphicsContext& context) override;
    bool handleTap(Point point) override;
    void dependOn(ChangeSource& source) override;

protected:
    void didMoveToWindow() override;

private:
    friend class HostingController;
    void setNeedsRender(const std::optional<Animation>& animation);
    void render();
    void runActions(std::vector<std::function<void()>> actions);
    void followAnimations();
    void display(dispatch::Clock::time_point time, double scale);
    void redraw(const Rect& area);

    Element m_root;
    std::unique_ptr<detail::ViewGraph> m_graph;
    std::map<ChangeSource*, Cancellable> m_dependencies;
    std::map<ChangeSource*, Cancellable>* m_collecting = nullptr;
    bool m_renderScheduled = false;
    bool m_rendering = false;
    std::optional<Animation> m_pendingAnimation;
    uint64_t m_renderCount = 0;
    bool m_onScreen = false;

    struct Layer {
        std::shared_ptr<void> surface; // cairo image surface
        Rect rect;                     // in bounds
        double scale = 0;
        dispatch::Clock::time_point time;
        bool valid = false;
    };
    Layer m_layer;
    uint64_t m_displayCount = 0;
    Cancellable m_frames;
};

class HostingController : public ViewController {
public:
    explicit HostingController(Element root) : m_root(std::move(root)) { }

    const Element& rootView() const { return m_root; }
    void setRootView(Element root);
    std::shared_ptr<HostingView> hostingView();

protected:
    std::shared_ptr<View> loadView() override;

private:
    Element m_root;
};

// `std::make_shared<HostingController>(Element(MyView { ... }))`, shorter.
template<typename Root>
std::shared_ptr<HostingController> makeHostingController(Root root)
{
    return std::make_shared<HostingController>(Element(std::move(root)));
}

}
