#pragma once
// One native listener of the overlay relay: a callback that receives an
// event name and optional data. Listeners are compared by identity (the
// same object), never by what they hold. Held by std::shared_ptr.

#include <functional>
#include <optional>
#include <string>

class EventListener {
public:
    using Callback = std::function<void(const std::string& name, const std::optional<std::string>& data)>;

    // The listener owns the callback and what it captures.
    explicit EventListener(Callback execute);
    EventListener(const EventListener&) = delete;
    EventListener& operator=(const EventListener&) = delete;

    // Called on the main thread by EventEmitter::notifyListeners.
    const Callback execute;
};
