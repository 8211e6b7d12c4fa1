#pragma once
// The "Exporting.." overlay: a blue capsule with a spinner, the text and a
// "Stop" button, and a caption below. It starts transparent; JavaScript
// fades it in and out with "showStopButton" and "hideStopButton" through
// "HUDEventEmitter", whose native listener it registers while on screen.
// A declarative view value: copies share the three state cells. Main thread.

#include "EventListener.h"

#include "ui/Element.h"
#include "ui/State.h"

#include <memory>
#include <optional>
#include <string>

struct HUDView {
    ui::State<std::shared_ptr<EventListener>> listener { nullptr };
    ui::State<double> opacity { 0 };
    ui::State<bool> isRotating { false };

    ui::Element body() const;

    // The appear action, the disappear action and the listener's body.
    void attachOverlayListener() const;
    void detachOverlayListener() const;
    void handleOverlayEvent(const std::string& name, const std::optional<std::string>& data) const;

private:
    ui::Element overlayContent() const;
    ui::Element progressRow() const;
    ui::Element spinner() const;
    ui::Element ring() const;
    static ui::Element stopButtonLabel();
    static void stopButtonAction();
};
