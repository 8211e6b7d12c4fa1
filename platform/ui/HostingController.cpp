#include "HostingController.h"

#include "GraphicsContext.h"
#include "UpdateCycle.h"
#include "ViewGraph.h"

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
    Transaction transaction { m_pendingAnimation };
    m_pendingAnimation.reset();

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
    setNeedsLayout();
    runActions(std::move(actions));
}

void HostingView::runActions(std::vector<std::function<void()>> actions)
{
    for (auto& action : actions)
        action();
}

bool HostingView::isAnimating(dispatch::Clock::time_point now) const
{
    return m_graph && m_graph->isAnimating(now);
}

void HostingView::layoutSubviews()
{
    if (m_graph)
        m_graph->layout(bounds(), safeAreaInsets());
}

void HostingView::draw(GraphicsContext& context)
{
    if (m_graph)
        m_graph->draw(context.cairo(), dispatch::Clock::now());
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
        if (onScreen == self->m_onScreen)
            return;
        self->m_onScreen = onScreen;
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
    view->render();
    return view;
}

}
