#pragma once
// The process-wide list of native listeners that "HUDEventEmitter" relays
// JavaScript's events to. `shared` may be asked from any thread; the list
// itself is read and changed on the main thread only.

#include "EventListener.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class EventEmitter {
public:
    // The one instance, made on first use (once, whichever threads ask first).
    static EventEmitter& shared();

    // The event names declared to JavaScript; never changes. Any thread.
    const std::vector<std::string>& allEvents() const { return m_allEvents; }

    // Main thread. Appends the listener, even when it is already listed.
    void addListener(std::shared_ptr<EventListener> listener);
    // Main thread. Removes every entry that is this very listener.
    void removeListener(const std::shared_ptr<EventListener>& listener);
    // Main thread. Calls every listener listed when the call starts, in
    // order; changes made by the callbacks count from the next notification.
    void notifyListeners(const std::string& name, const std::optional<std::string>& data);

    // Main thread: the listeners now listed, in order.
    std::vector<std::shared_ptr<EventListener>> listeners() const { return m_listeners; }

private:
    EventEmitter() = default;
    std::vector<std::shared_ptr<EventListener>> m_listeners;
    const std::vector<std::string> m_allEvents { "StopRecording" };
};
