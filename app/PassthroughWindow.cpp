#include "PassthroughWindow.h"

std::shared_ptr<ui::View> PassthroughWindow::hitTest(ui::Point point, const ui::Event* event)
{
    // The base still runs, as it would for any window; its answer is dropped.
    [[maybe_unused]] auto hit = ui::Window::hitTest(point, event);
    return nullptr;
}
