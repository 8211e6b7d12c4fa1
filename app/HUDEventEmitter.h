#pragma once
// The JavaScript module "HUDEventEmitter": "emitEvent" hands each call, in
// order, to the native listeners of EventEmitter::shared() on the main
// thread. It declares one event of its own, "StopRecording". (Inside the
// class, `EventEmitter` names the host base; the relay is `::EventEmitter`.)

#include "host/EventEmitter.h"

#include <optional>
#include <string>
#include <vector>

class HUDEventEmitter : public host::EventEmitter {
public:
    static std::string moduleName() { return ""; }
    static std::vector<host::MethodRecord> exportedMethods();

    // The plain initializer (so the host makes the module on the main thread).
    void init() override;

    // Any thread.
    std::vector<std::string> supportedEvents() override;
    // Method queue: queues the notification for the main thread and returns.
    void emitEvent(std::optional<std::string> name, std::optional<std::string> data);
};
