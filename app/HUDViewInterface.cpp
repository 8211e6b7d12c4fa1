/*
 * Builds the overlay's hosting controller and registers HUDViewInterface with
 * foundation::ClassRegistry at load time, so the class can be created and messaged by name.
 */
#include "HUDViewInterface.h"

#include "HUDView.h"

#include "foundation/ClassRegistry.h"
#include "ui/HostingController.h"

#include <any>

std::shared_ptr<ui::ViewController> HUDViewInterface::makeShipDetailsUI(const std::optional<std::string>&)
{
    // Every call makes a new view with opacity 0, no listener and a still ring.
    return ui::makeHostingController(HUDView {});
}

// Reachable by name: create("HUDViewInterface"), then "makeShipDetailsUI:"
// with a std::string (or nothing), answering a
// std::shared_ptr<ui::ViewController>.
__attribute__((constructor)) static void registerHUDViewInterfaceAtLoad()
{
    auto& registry = foundation::ClassRegistry::shared();
    registry.registerClass("HUDViewInterface", [] { return std::static_pointer_cast<void>(std::make_shared<HUDViewInterface>()); });
    registry.registerMethod("HUDViewInterface", "makeShipDetailsUI:", [](const foundation::ClassRegistry::Instance& self, const std::vector<std::any>& arguments) -> std::any {
        std::optional<std::string> name;
        // The name is set only when the first argument holds a std::string; no arguments or
        // another type leave it nullopt.
        if (!arguments.empty()) {
            if (auto* text = std::any_cast<std::string>(&arguments[0]))
                name = *text;
        }
        // If the instance is null, the method answers an empty std::any instead of calling through
        // null.
        auto object = std::static_pointer_cast<HUDViewInterface>(self);
        if (!object)
            return {};
        return object->makeShipDetailsUI(name);
    });
}
