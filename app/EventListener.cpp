/*
 * Wraps a callback so the relay can hold and compare it by object.
 */
#include "EventListener.h"

EventListener::EventListener(Callback execute)
    : execute(std::move(execute))
{
}
