/*
 * Counts a bridge module's JavaScript listeners and lets events through only while that count is
 * above zero. JavaScript changes the count through addListener and removeListeners, which
 * inheritedMethods exports to it. Those calls run startObserving when the count goes from zero to
 * one, and stopObserving when it falls back to zero. sendEvent checks the event name against
 * supportedEvents and the count, then passes the event to the owning Host.
 */
#include "EventEmitter.h"

#include "Host.h"

#include "foundation/Console.h"

#include <algorithm>
#include <cmath>

namespace host {

std::vector<MethodRecord> EventEmitter::inheritedMethods()
{
    return {
        exportMethod("addListener:(NSString *)eventName", &EventEmitter::addListener),
        exportMethod("removeListeners:(double)count", &EventEmitter::removeListeners),
    };
}

static std::string join(const std::vector<std::string>& names)
{
    std::string text;
    for (auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

void EventEmitter::addListener(std::optional<std::string> eventName)
{
    auto events = supportedEvents();
    if (!eventName || std::find(events.begin(), events.end(), *eventName) == events.end())
        foundation::printDiagnostic("host: \"" + eventName.value_or("") + "\" is not a supported event type for " + name() + ". Supported events are: " + join(events));
    // A missing or unsupported name only prints the diagnostic above; the listener is still
    // counted.
    if (++m_listenerCount == 1)
        startObserving();
}

void EventEmitter::removeListeners(double count)
{
    if (!std::isfinite(count) || count <= 0)
        return;
    int before = m_listenerCount.load();
    // The double is capped at 1e9 before the int cast, so a huge count cannot overflow, and the
    // result never goes below zero: removing 5 from 3 leaves 0.
    int after = std::max(0, before - static_cast<int>(std::min(count, 1e9)));
    m_listenerCount = after;
    // stopObserving fires only on a real drop from positive to zero, not when the count was
    // already zero.
    if (before > 0 && after == 0)
        stopObserving();
}

void EventEmitter::sendEvent(const std::string& eventName, foundation::Value body)
{
    auto events = supportedEvents();
    if (std::find(events.begin(), events.end(), eventName) == events.end()) {
        foundation::printDiagnostic("host: \"" + eventName + "\" is not a supported event type for " + name() + ". Supported events are: " + join(events));
        return;
    }
    if (m_listenerCount.load() <= 0)
        return;
    if (auto owner = host())
        owner->emitEvent(name(), eventName, std::move(body));
}

}
