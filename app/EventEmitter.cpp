#include "EventEmitter.h"

#include <algorithm>

EventEmitter& EventEmitter::shared()
{
    // Initialised once even when two threads get here together; never
    // destroyed, as listeners may still hold views at exit.
    static EventEmitter* emitter = new EventEmitter;
    return *emitter;
}

void EventEmitter::addListener(std::shared_ptr<EventListener> listener)
{
    m_listeners.push_back(std::move(listener));
}

void EventEmitter::removeListener(const std::shared_ptr<EventListener>& listener)
{
    std::erase(m_listeners, listener);
}

void EventEmitter::notifyListeners(const std::string& name, const std::optional<std::string>& data)
{
    auto snapshot = m_listeners;
    for (auto& listener : snapshot)
        if (listener && listener->execute)
            listener->execute(name, data);
}
