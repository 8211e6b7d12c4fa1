#pragma once
// A window: the root of a view tree, placed on the screen by its frame
// (in screen points) and stacked by its level. A window starts hidden;
// `makeKeyAndVisible` shows it. The screen keeps visible windows only
// weakly: whoever made a window keeps it alive. Main thread.

#include "View.h"
#include "ViewController.h"

#include <cstdint>
#include <memory>

namespace ui {

// Stacking levels: a higher level is always above a lower one; among equal
// levels the window shown last is on top.
struct WindowLevel {
    static constexpr double normal = 0;
    static constexpr double statusBar = 1000;
    static constexpr double alert = 2000;
};

class Window : public View {
public:
    explicit Window(Rect frame);
    ~Window() override;

    double windowLevel() const { return m_level; }
    void setWindowLevel(double level) { m_level = level; }

    // The root view controller's view fills the window.
    std::shared_ptr<ViewController> rootViewController() const { return m_rootViewController; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // Shows the window on top of its level and makes it the key window.
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;

    std::shared_ptr<Window> window() const override;
    // A moved window lays its views out again: their safe areas moved too.
    void setFrame(Rect frame) override;
    void layoutSubviews() override;

    // Order among windows of one level: later shown, higher.
    uint64_t orderStamp() const { return m_orderStamp; }

protected:
    void didChangeHidden() override;

private:
    double m_level = WindowLevel::normal;
    std::shared_ptr<ViewController> m_rootViewController;
    uint64_t m_orderStamp = 0;
};

}
