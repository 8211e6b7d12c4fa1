/*
 * Renders declarative content through a view graph and caches its drawing in a Cairo layer.
 * Renders are coalesced: setNeedsRender schedules at most one Render-phase callback. render()
 * updates the graph inside a dependency scope that subscribes to each change source read,
 * replacing the previous subscriptions wholesale. After a render the layer is invalid, so
 * displayIfNeeded draws it fully when it is invalid or the scale has changed, and otherwise
 * redraws only the ink that moved with animation time. While the graph animates, a frame-clock
 * observer keeps displaying and cancels itself when animations end.
 */
#include "HostingController.h"

#include "FrameClock.h"
#include "GraphicsContext.h"
#include "Screen.h"
#include "UpdateCycle.h"
#include "ViewGraph.h"

#include <cairo.h>

#include <cmath>

namespace ui {

namespace {
thread_local DependencyTracker* t_currentTracker = nullptr;
}

DependencyTracker* DependencyTracker::current()
{
    return t_currentTracker;
}

DependencyTracker::Scope::Scope(DependencyTracker* tracker)
    : m_previous(t_currentTracker)
{
    t_currentTracker = tracker;
}

DependencyTracker::Scope::~Scope()
{
    t_currentTracker = m_previous;
}

HostingView::HostingView(Element root)
    : m_root(std::move(root))
{
    setBackgroundColor(Color::white());
}

HostingView::~HostingView()
{
    m_dependencies.clear();
    m_graph.reset();
}

void HostingView::setRootElement(Element root)
{
    m_root = std::move(root);
    setNeedsRender(currentTransaction().animation);
}

void HostingView::dependOn(ChangeSource& source)
{
    // Records only while a render is collecting; each source, keyed by its address, is subscribed
    // at most once per render.
    if (!m_collecting || m_collecting->count(&source))
        return;
    std::weak_ptr<View> weakSelf = weak_from_this();
    (*m_collecting)[&source] = source.subscribe([weakSelf] {
        if (auto self = std::static_pointer_cast<HostingView>(weakSelf.lock()))
            self->setNeedsRender(currentTransaction().animation);
    });
}

void HostingView::setNeedsRender(const std::optional<Animation>& animation)
{
    // A later animation replaces an earlier pending one; a change without an animation leaves a
    // pending one in place.
    if (animation)
        m_pendingAnimation = animation;
    if (m_renderScheduled)
        return;
    m_renderScheduled = true;
    std::weak_ptr<View> weakSelf = weak_from_this();
    UpdateCycle::main().schedule(UpdateCycle::Phase::Render, [weakSelf] {
        if (auto self = std::static_pointer_cast<HostingView>(weakSelf.lock()))
            self->renderIfNeeded();
    });
}

void HostingView::renderIfNeeded()
{
    // Also renders when no graph exists yet; a callback that arrives after the render it was
    // scheduled for has already happened does nothing.
    if (m_renderScheduled || !m_graph)
        render();
}

void HostingView::render()
{
    if (m_rendering)
        return; // a change made while rendering is part of this render
    m_rendering = true;
    m_renderScheduled = false;
    auto self = shared_from_this(); // rendering may drop the last outside reference
    if (!m_graph)
        m_graph = std::make_unique<detail::ViewGraph>(*this);
    // The pending animation goes into this update and is cleared, so the next render starts
    // without one.
    Transaction transaction { m_pendingAnimation };
    m_pendingAnimation.reset();

    // Sources read during this update are gathered into a fresh map; swapping it in releases the
    // old subscriptions when `collected` goes out of scope, so sources no longer read stop
    // notifying.
    std::map<ChangeSource*, Cancellable> collected;
    m_collecting = &collected;
    std::vector<std::function<void()>> actions;
    {
        DependencyTracker::Scope scope(this);
        actions = m_graph->update(m_root, transaction, m_onScreen);
    }
    m_collecting = nullptr;
    m_dependencies.swap(collected);
    ++m_renderCount;
    m_rendering = false;
    m_layer.valid = false;
    setNeedsLayout();
    followAnimations();
    // Actions run last, with the flags already reset, so an action that changes state schedules a
    // new render instead of being swallowed by this one.
    runActions(std::move(actions));
}

void HostingView::followAnimations()
{
    if (m_frames.isActive() || !isAnimating())
        return;
    std::weak_ptr<View> weakSelf = weak_from_this();
    m_frames = FrameClock::main().addFrameObserver([weakSelf](FrameClock::TimePoint time) {
        auto self = std::static_pointer_cast<HostingView>(weakSelf.lock());
        if (!self)
            return;
        // A view in a window draws its frame; one out of a window only waits.
        if (self->window() && !self->isHidden())
            self->displayIfNeeded();
        // Cancels itself at the first frame time at which nothing animates.
        if (!self->isAnimating(time))
            self->m_frames.cancel();
    });
}

bool HostingView::displayIfNeeded()
{
    if (!m_graph)
        return false;
    auto now = FrameClock::main().now();
    double scale = Screen::main().scale();
    // A valid layer at the current screen scale needs at most a partial redraw; anything else is
    // drawn anew.
    if (m_layer.valid && m_layer.scale == scale) {
        if (m_layer.time == now)
            return false;
        // Only the animations moved on: redraw where they paint.
        Rect changed = m_graph->changedInk(m_layer.time, now);
        m_layer.time = now;
        // The layer time advances even when no ink changed, so the next comparison starts from
        // this frame.
        if (changed.isEmpty())
            return false;
        redraw(changed);
        return true;
    }
    display(now, scale);
    return true;
}

void HostingView::redraw(const Rect& area)
{
    auto* surface = static_cast<cairo_surface_t*>(m_layer.surface.get());
    if (!surface)
        return;
    double scale = m_layer.scale;
    Rect r = area.intersection(m_layer.rect);
    if (r.isEmpty())
        return;
    // Whole device pixels of the layer.
    double x0 = std::floor((r.minX() - m_layer.rect.minX()) * scale), y0 = std::floor((r.minY() - m_layer.rect.minY()) * scale);
    double x1 = std::ceil((r.maxX() - m_layer.rect.minX()) * scale), y1 = std::ceil((r.maxY() - m_layer.rect.minY()) * scale);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    // The clipped pixels are cleared first because the content is painted over them with OVER.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -m_layer.rect.minX(), -m_layer.rect.minY());
    m_graph->draw(cr, m_layer.time);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    ++m_displayCount;
}

void HostingView::display(dispatch::Clock::time_point time, double scale)
{
    layoutIfNeeded();
    Rect ink = m_graph->inkBounds();
    // Whole device pixels, so the layer lands on the screen's pixel grid.
    double x0 = std::floor(ink.minX() * scale) / scale, y0 = std::floor(ink.minY() * scale) / scale;
    int w = int(std::ceil(ink.maxX() * scale) - std::floor(ink.minX() * scale));
    int h = int(std::ceil(ink.maxY() * scale) - std::floor(ink.minY() * scale));
    constexpr int MaxSide = 16384;
    // Each side is capped at 16384 pixels; empty ink leaves no surface at all.
    w = std::clamp(w, 0, MaxSide);
    h = std::clamp(h, 0, MaxSide);
    auto* surface = static_cast<cairo_surface_t*>(m_layer.surface.get());
    if (w <= 0 || h <= 0) {
        m_layer.surface.reset();
    } else {
        if (!surface || cairo_image_surface_get_width(surface) != w || cairo_image_surface_get_height(surface) != h) {
            surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            m_layer.surface = std::shared_ptr<void>(surface, [](void* s) { cairo_surface_destroy(static_cast<cairo_surface_t*>(s)); });
        }
        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_scale(cr, scale, scale);
        cairo_translate(cr, -x0, -y0);
        m_graph->draw(cr, time);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    // Recorded and marked valid even without a surface, so empty content is not drawn again at
    // every frame.
    m_layer.rect = { x0, y0, double(w) / scale, double(h) / scale };
    m_layer.scale = scale;
    m_layer.time = time;
    m_layer.valid = true;
    ++m_displayCount;
}

void HostingView::runActions(std::vector<std::function<void()>> actions)
{
    for (auto& action : actions)
        action();
}

bool HostingView::isAnimating(std::optional<dispatch::Clock::time_point> now) const
{
    return m_graph && m_graph->isAnimating(now.value_or(FrameClock::main().now()));
}

void HostingView::layoutSubviews()
{
    if (m_graph)
        m_graph->layout(bounds(), safeAreaInsets());
    m_layer.valid = false;
}

void HostingView::draw(GraphicsContext& context)
{
    if (!m_graph)
        return;
    cairo_t* cr = context.cairo();
    double sx = 1, sy = 0;
    // Measures the device scale as the length of a unit x vector, which also holds under rotation.
    cairo_user_to_device_distance(cr, &sx, &sy);
    double scale = std::hypot(sx, sy);
    if (std::abs(scale - Screen::main().scale()) > 1e-9) {
        // Drawn at another scale (a view snapshot): straight from the content.
        m_graph->draw(cr, FrameClock::main().now());
        return;
    }
    displayIfNeeded();
    auto* surface = static_cast<cairo_surface_t*>(m_layer.surface.get());
    if (!surface)
        return;
    cairo_save(cr);
    cairo_translate(cr, m_layer.rect.minX(), m_layer.rect.minY());
    cairo_scale(cr, 1 / m_layer.scale, 1 / m_layer.scale);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_matrix_t device;
    cairo_get_matrix(cr, &device);
    // Nearest-neighbour filtering is used only when one layer pixel maps to exactly one device
    // pixel at a whole-pixel offset; any other transform is smoothed.
    bool onGrid = device.xy == 0 && device.yx == 0 && std::abs(device.xx - 1) < 1e-9 && std::abs(device.yy - 1) < 1e-9
        && std::abs(device.x0 - std::round(device.x0)) < 1e-6 && std::abs(device.y0 - std::round(device.y0)) < 1e-6;
    cairo_pattern_set_filter(cairo_get_source(cr), onGrid ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

bool HostingView::handleTap(Point point)
{
    if (!m_graph)
        return false;
    if (auto action = m_graph->buttonActionAt(point)) {
        action();
        return true;
    }
    return false;
}

void HostingView::didMoveToWindow()
{
    // Appearance follows the view's place in a window, settled at the end
    // of the turn so that a quick remove and re-add does nothing.
    std::weak_ptr<View> weakSelf = weak_from_this();
    UpdateCycle::main().schedule(UpdateCycle::Phase::Render, [weakSelf] {
        auto self = std::static_pointer_cast<HostingView>(weakSelf.lock());
        if (!self || !self->m_graph)
            return;
        bool onScreen = self->window() != nullptr;
        self->m_layer.valid = false;
        if (onScreen == self->m_onScreen)
            return;
        self->m_onScreen = onScreen;
        // Only a real change of on-screen state reaches the graph, and the actions it returns run
        // at once.
        self->runActions(self->m_graph->setOnScreen(onScreen));
    });
}

void HostingController::setRootView(Element root)
{
    m_root = root;
    if (isViewLoaded())
        hostingView()->setRootElement(std::move(root));
}

std::shared_ptr<HostingView> HostingController::hostingView()
{
    return std::static_pointer_cast<HostingView>(view());
}

std::shared_ptr<View> HostingController::loadView()
{
    auto view = std::make_shared<HostingView>(m_root);
    // Renders at once so the new view has a graph from the start.
    view->render();
    return view;
}

}
