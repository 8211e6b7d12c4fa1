/*
 * A white view that turns each touch it receives into a DeviceEventEmitter "touch" event on its
 * host. The phase is named from the touch phase, and the position is made relative to the view.
 */
#include "RootView.h"

#include "Host.h"

namespace host {

RootView::RootView(std::shared_ptr<Host> host, std::string moduleName, foundation::Object initialProperties, ui::Rect frame)
    : ui::View(frame)
    , m_host(std::move(host))
    , m_moduleName(std::move(moduleName))
    , m_initialProperties(std::move(initialProperties))
{
    setBackgroundColor(ui::Color::white());
}

void RootView::touchesBegan(const ui::Touch& touch)
{
    sendTouch(touch);
}

void RootView::touchesMoved(const ui::Touch& touch)
{
    sendTouch(touch);
}

void RootView::touchesEnded(const ui::Touch& touch)
{
    sendTouch(touch);
}

void RootView::sendTouch(const ui::Touch& touch)
{
    auto host = m_host.lock();
    // The host is held weakly, so touches after it is gone are dropped.
    if (!host)
        return;
    // Any phase other than Began, Moved or Ended is sent as "cancelled".
    const char* phase = touch.phase == ui::TouchPhase::Began ? "began"
        : touch.phase == ui::TouchPhase::Moved               ? "moved"
        : touch.phase == ui::TouchPhase::Ended               ? "ended"
                                                             : "cancelled";
    // The view's origin, as converted with a null target, is subtracted from the touch's screen
    // location to give view-relative x and y.
    ui::Point at = touch.locationInScreen - convert(ui::Point { 0, 0 }, nullptr);
    host->emitEvent("DeviceEventEmitter", "touch", foundation::Object { { "phase", phase }, { "x", at.x }, { "y", at.y } });
}

}
