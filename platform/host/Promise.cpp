/*
 * Bridges a JavaScript deferred promise to native code. make creates the promise and keeps its
 * resolve and reject functions in a Functions object that holds only a weak reference to the
 * runtime. resolve and reject claim the single settlement through an atomic flag, then post a
 * closure that builds the value on the JS thread and calls the matching function. Destroying an
 * unsettled State posts a rejection instead. Functions makes sure the protected functions are
 * released on the JS thread.
 */
#include "Promise.h"

#include "Runtime.h"
#include "ValueConversion.h"

#include "foundation/Console.h"

#include <atomic>
#include <mutex>

namespace host {

namespace {

// The promise's resolve and reject functions. They may only be released on
// the JS thread while the engine lives, wherever the last owner lets go.
struct Functions {
    std::weak_ptr<Runtime> runtime;
    Protected resolve;
    Protected reject;

    ~Functions()
    {
        auto owner = runtime.lock();
        if (!owner) {
            // With no runtime left there is no JS thread to post to, so both values are abandoned.
            resolve.abandon();
            reject.abandon();
        } else if (!owner->isCurrentThread()) {
            // Moving the values into a posted closure makes their last release happen on the JS
            // thread, when the drained closure is destroyed. The moved-from members then release
            // nothing here.
            auto moved = std::make_shared<std::pair<Protected, Protected>>(std::move(resolve), std::move(reject));
            owner->post([moved] { });
        }
    }
};

}

struct Promise::State {
    std::shared_ptr<Functions> functions;
    std::atomic<bool> settled { false };
    std::mutex labelMutex;
    std::string label;

    ~State()
    {
        // The exchange also marks the promise settled, so a settlement that raced this one cannot
        // deliver as well.
        if (settled.exchange(true))
            return;
        std::string name = describe();
        foundation::printDiagnostic("host: promise " + name + " was released without being settled; rejecting it");
        // The name is copied into the closure because State is gone by the time the closure runs.
        deliver([name](Runtime& runtime) -> JSValueRef {
            return runtime.makeError("Error", "The native side released the promise of " + name + " without settling it", "E_PROMISE_RELEASED");
        }, false);
    }

    std::string describe()
    {
        std::lock_guard lock(labelMutex);
        return label.empty() ? std::string("(unnamed)") : label;
    }

    // Claims the one settlement; false, with a diagnostic, when already settled.
    bool claim(const char* what)
    {
        // Exchange is atomic: if resolve and reject race from two threads, exactly one sees false
        // and delivers.
        if (settled.exchange(true)) {
            foundation::printDiagnostic("host: promise " + describe() + " was already settled; ignoring a later " + what);
            return false;
        }
        return true;
    }

    void deliver(std::function<JSValueRef(Runtime&)> makeValue, bool fulfil)
    {
        // With the runtime gone, a settlement is dropped silently.
        auto runtime = functions->runtime.lock();
        if (!runtime)
            return;
        // The closure holds its own reference to functions, so delivery does not depend on this
        // State surviving.
        runtime->post([functions = functions, makeValue = std::move(makeValue), fulfil] {
            // The runtime is locked again because it may have been destroyed between the post and
            // the run.
            auto runtime = functions->runtime.lock();
            if (!runtime)
                return;
            // The value is built on the JS thread, since engine values may only be made there.
            JSValueRef value = makeValue(*runtime);
            runtime->call((fulfil ? functions->resolve : functions->reject).object(), nullptr, std::span<const JSValueRef>(&value, 1));
        });
    }
};

std::pair<JSObjectRef, Promise> Promise::make(Runtime& runtime)
{
    JSObjectRef resolve = nullptr;
    JSObjectRef reject = nullptr;
    // The engine fills in resolve and reject. Wrapping them in Protected keeps them alive after
    // this call returns.
    JSObjectRef promise = JSObjectMakeDeferredPromise(runtime.context(), &resolve, &reject, nullptr);
    auto state = std::make_shared<State>();
    state->functions = std::make_shared<Functions>();
    state->functions->runtime = runtime.weak_from_this();
    state->functions->resolve = Protected(runtime.context(), resolve);
    state->functions->reject = Protected(runtime.context(), reject);
    return { promise, Promise(std::move(state)) };
}

void Promise::resolve(foundation::Value value) const
{
    if (!m_state->claim("resolve"))
        return;
    // The foundation value crosses threads, and its conversion with toJS happens on the JS thread.
    m_state->deliver([value = std::move(value)](Runtime& runtime) { return toJS(runtime.context(), value); }, true);
}

void Promise::reject(const std::string& code, const std::string& message, const std::optional<foundation::Error>&) const
{
    if (!m_state->claim("reject"))
        return;
    m_state->deliver([code, message](Runtime& runtime) -> JSValueRef {
        return runtime.makeError("Error", message, code);
    }, false);
}

bool Promise::isSettled() const
{
    return m_state->settled.load();
}

void Promise::setLabel(std::string label) const
{
    std::lock_guard lock(m_state->labelMutex);
    m_state->label = std::move(label);
}

}
