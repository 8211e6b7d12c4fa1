/*
 * Makes a view act as the root of a tree on the main screen. Showing goes through setHidden, whose
 * didChangeHidden hook takes a new order stamp and reports the window to Screen::main();
 * makeKeyAndVisible only then registers it as key. The root controller's view is sized to the
 * bounds when set and again on each layoutSubviews, and a frame change that moves the origin marks
 * every view below for layout.
 */
#include "Window.h"

#include "Screen.h"

#include <functional>

namespace ui {

Window::Window(Rect frame)
    : View(frame, /* hidden */ true)
{
}

Window::~Window() = default;

void Window::setRootViewController(std::shared_ptr<ViewController> controller)
{
    if (controller == m_rootViewController)
        return;
    // The old view is looked up only if it was loaded, so a swap never forces an unloaded
    // controller to build its view.
    if (m_rootViewController && m_rootViewController->isViewLoaded()) {
        auto old = m_rootViewController->view();
        // Detaches the old view only while it is still this window's direct subview; a view
        // already moved elsewhere stays there.
        if (old->superview().get() == this)
            old->removeFromSuperview();
    }
    m_rootViewController = std::move(controller);
    if (m_rootViewController) {
        auto view = m_rootViewController->view();
        view->setFrame(bounds());
        addSubview(view);
    }
}

void Window::makeKeyAndVisible()
{
    setHidden(false);
    makeKeyWindow();
}

void Window::makeKeyWindow()
{
    Screen::main().setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
}

bool Window::isKeyWindow() const
{
    return Screen::main().keyWindow().get() == this;
}

std::shared_ptr<Window> Window::window() const
{
    return std::static_pointer_cast<Window>(std::const_pointer_cast<View>(shared_from_this()));
}

void Window::setFrame(Rect frame)
{
    bool moved = frame.origin != this->frame().origin;
    View::setFrame(frame);
    // A resize that keeps the origin relies on View::setFrame alone; only a move walks the whole
    // tree.
    if (!moved)
        return;
    std::function<void(View&)> invalidate = [&](View& v) {
        v.setNeedsLayout();
        for (auto& child : v.subviews())
            invalidate(*child);
    };
    invalidate(*this);
}

void Window::layoutSubviews()
{
    if (m_rootViewController && m_rootViewController->isViewLoaded())
        m_rootViewController->view()->setFrame(bounds());
}

void Window::didChangeHidden()
{
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    if (isHidden()) {
        Screen::main().windowDidHide(self);
    } else {
        // The stamp is taken before the screen hears of the window, so the screen can stack it
        // above windows of the same level shown earlier.
        m_orderStamp = Screen::main().nextOrderStamp();
        Screen::main().windowDidShow(self);
    }
}

}
