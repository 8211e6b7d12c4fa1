#pragma once
// A window that never takes a touch: every touch inside its frame goes to
// the windows below it. Main thread.

#include "ui/Window.h"

class PassthroughWindow : public ui::Window {
public:
    using ui::Window::Window;

    std::shared_ptr<ui::View> hitTest(ui::Point point, const ui::Event* event) override;
};
