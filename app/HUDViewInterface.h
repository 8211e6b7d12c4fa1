#pragma once
// How the application delegate gets the overlay: a plain object, reachable
// by class name ("HUDViewInterface") and message ("makeShipDetailsUI:")
// through foundation::ClassRegistry, that builds a hosting controller
// showing a new HUDView. Main thread.

#include "ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

class HUDViewInterface {
public:
    HUDViewInterface() = default;

    // The name is ignored; every call builds a view with fresh state.
    std::shared_ptr<ui::ViewController> makeShipDetailsUI(const std::optional<std::string>& name);
};
