/*
 * Bridges JavaScript to the native relay. exportedMethods maps the two selector strings to member
 * functions, supportedEvents forwards the relay's fixed event list, and emitEvent moves each call
 * onto the main queue before notifying listeners.
 */
#include "HUDEventEmitter.h"

#include "EventEmitter.h"

#include "dispatch/Queue.h"

std::vector<host::MethodRecord> HUDEventEmitter::exportedMethods()
{
    return {
        host::exportMethod("supportedEvents", &HUDEventEmitter::supportedEvents),
        host::exportMethod("emitEvent:(NSString *)name data:(nullable NSString *)data", &HUDEventEmitter::emitEvent),
    };
}

void HUDEventEmitter::init()
{
    host::EventEmitter::init();
}

std::vector<std::string> HUDEventEmitter::supportedEvents()
{
    return ::EventEmitter::shared().allEvents();
}

// A missing name reaches listeners as the empty string; data is moved into the block so it lives
// until the block runs.
void HUDEventEmitter::emitEvent(std::optional<std::string> name, std::optional<std::string> data)
{
    // The main queue runs blocks in the order they came, so listeners see
    // the calls in JavaScript's order.
    dispatch::mainQueue()->async([name = name.value_or(""), data = std::move(data)] {
        ::EventEmitter::shared().notifyListeners(name, data);
    });
}

__attribute__((constructor)) static void registerHUDEventEmitterAtLoad()
{
    // Runs at load time, before main, so the host can find the module when it starts.
    host::registerModuleClass(host::BridgeModuleClass::of<HUDEventEmitter>("HUDEventEmitter"));
}
