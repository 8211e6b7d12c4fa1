#pragma once
// The event-emitter base of bridge modules. A module declares its event names
// by overriding `supportedEvents`; JavaScript subscribes through a
// NativeEventEmitter, which calls the exported "addListener" and
// "removeListeners" that count its listeners. `sendEvent` reaches JavaScript
// only while that count is above zero.

#include "BridgeModule.h"

#include <atomic>

namespace host {

class EventEmitter : public BridgeModule {
public:
    // Any thread.
    virtual std::vector<std::string> supportedEvents() = 0;

    // Any thread. A name outside supportedEvents() is dropped with a diagnostic.
    void sendEvent(const std::string& name, foundation::Value body);
    int listenerCount() const { return m_listenerCount.load(); }

    // Method queue: when the count of listeners becomes positive, and when it drops to zero.
    virtual void startObserving() { }
    virtual void stopObserving() { }

    // Exported as "addListener" and "removeListeners"; method queue.
    void addListener(std::optional<std::string> eventName);
    void removeListeners(double count);

    static std::vector<MethodRecord> inheritedMethods();

private:
    std::atomic<int> m_listenerCount { 0 };
};

}
