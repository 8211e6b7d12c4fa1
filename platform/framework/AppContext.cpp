/*
 * Bridges native modules and a JavaScript runtime. create instantiates each module class into a
 * Holder, skipping any whose creation fails or whose name repeats, and then install publishes a
 * `native` object with modules, event names, a changeListeners function and the view registry. It
 * then runs the framework script and keeps its dispatchEvent entry. Module functions become host
 * functions: synchronous ones convert arguments and results in place, while the others return a
 * promise whose job runs on the module queue or inline. Per-event listener counts gate sendEvent,
 * which posts dispatch to the runtime. A module's observing hooks run when its total count moves
 * between zero and one.
 */
#include "AppContext.h"

#include "host/Host.h"
#include "host/JSString.h"
#include "host/ValueConversion.h"

#include "foundation/Console.h"

#include <algorithm>

namespace framework {

// Script text evaluated by install; its completion value is called with the global object and
// `native`.
extern const char* const frameworkSource;

// One per accepted module: its final name, instance, definition and listener bookkeeping.
struct AppContext::Holder {
    std::string name;
    std::shared_ptr<Module> module;
    ModuleDefinition definition;
    // Sized to the definition's event count and indexed by eventIndex; atomic because sendEvent
    // reads it off the JS thread.
    std::unique_ptr<std::atomic<int>[]> listenerCounts; // by declared event, read from any thread
    // Sum of all accepted deltas across this module's events; only changeListenerCount changes it.
    int observedTotal { 0 };                            // JS thread

    // Linear search over the declared events; -1 for an undeclared name, and the first position if
    // a name is declared twice.
    int eventIndex(const std::string& eventName) const
    {
        auto& events = definition.events();
        auto it = std::find(events.begin(), events.end(), eventName);
        return it == events.end() ? -1 : static_cast<int>(it - events.begin());
    }
};

namespace {

// A ConversionError becomes an ArgumentError naming the 1-based position, e.g. the third value
// passed to "Cam.take" gives "argument 3 of Cam.take: …"; other exceptions pass through.
foundation::Array argumentsFromJS(JSContextRef context, std::span<const JSValueRef> args, const std::string& where)
{
    foundation::Array array;
    array.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        try {
            array.push_back(host::fromJS(context, args[i]));
        } catch (const host::ConversionError& error) {
            throw ArgumentError("argument " + std::to_string(i + 1) + " of " + where + ": " + error.what());
        }
    }
    return array;
}

// Each hook runs even if an earlier one throws; failures are only printed.
void runHooks(const std::vector<std::function<void()>>& hooks, const std::string& what)
{
    for (auto& hook : hooks) {
        try {
            hook();
        } catch (...) {
            foundation::printDiagnostic("framework: " + what + " failed: " + describeCurrentException().second);
        }
    }
}

}

// The constructor is private, so `new` is used; the shared_ptr exists before any module is
// created, so cls.create can already take it and use weak_from_this.
std::shared_ptr<AppContext> AppContext::create(host::Host& host, host::Runtime& runtime, const std::vector<ModuleClass>& classes)
{
    std::shared_ptr<AppContext> context(new AppContext);
    context->m_host = host.weak_from_this();
    context->m_runtime = runtime.weak_from_this();
    context->m_moduleQueue = dispatch::makeSerialQueue("framework.modules", dispatch::QoS::UserInitiated);
    for (auto& cls : classes) {
        auto holder = std::make_shared<Holder>();
        try {
            // A throw from create or from definition() skips this class, and the rest are still
            // created.
            holder->module = cls.create(context);
            holder->definition = holder->module->definition();
        } catch (...) {
            foundation::printDiagnostic("framework: module class " + cls.className + " failed to start: " + describeCurrentException().second);
            continue;
        }
        // An empty declared name falls back to the class name. Names are compared only with
        // modules already accepted, so the first module with a name wins.
        holder->name = holder->definition.name().empty() ? cls.className : holder->definition.name();
        bool duplicate = std::any_of(context->m_holders.begin(), context->m_holders.end(), [&](auto& h) { return h->name == holder->name; });
        if (duplicate) {
            foundation::printDiagnostic("framework: a second module named " + holder->name + " (class " + cls.className + ") is ignored");
            continue;
        }
        size_t events = holder->definition.events().size();
        // Each count starts at zero, so sendEvent drops events until JavaScript reports a
        // listener.
        holder->listenerCounts = std::make_unique<std::atomic<int>[]>(events);
        for (size_t i = 0; i < events; ++i)
            holder->listenerCounts[i] = 0;
        context->m_holders.push_back(std::move(holder));
    }
    // Installed only after every holder is in place, so m_holders no longer changes once
    // JavaScript can reach it.
    context->install(runtime);
    return context;
}

AppContext::~AppContext()
{
    // The engine goes away with its values.
    m_dispatchEvent.abandon();
    if (m_views)
        m_views->abandon();
    // onDestroy runs in creation order, after the JavaScript values are abandoned.
    for (auto& holder : m_holders)
        holder->module->onDestroy();
}

// Returns nullptr when no module has that name.
std::shared_ptr<Module> AppContext::module(const std::string& name) const
{
    for (auto& holder : m_holders) {
        if (holder->name == name)
            return holder->module;
    }
    return nullptr;
}

std::vector<std::string> AppContext::moduleNames() const
{
    std::vector<std::string> names;
    for (auto& holder : m_holders)
        names.push_back(holder->name);
    return names;
}

// `modules` maps each module name to its object, and `events` maps it to the array of its declared
// event names.
void AppContext::install(host::Runtime& runtime)
{
    JSContextRef context = runtime.context();
    JSObjectRef modules = JSObjectMake(context, nullptr, nullptr);
    JSObjectRef events = JSObjectMake(context, nullptr, nullptr);
    for (auto& holder : m_holders) {
        JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
        installModule(runtime, holder, object);
        runtime.setProperty(modules, holder->name, object);
        foundation::Array names;
        for (auto& name : holder->definition.events())
            names.emplace_back(name);
        runtime.setProperty(events, holder->name, host::toJS(context, foundation::Value(std::move(names))));
    }

    JSObjectRef native = JSObjectMake(context, nullptr, nullptr);
    runtime.setProperty(native, "modules", modules);
    runtime.setProperty(native, "events", events);
    std::weak_ptr<AppContext> weak = weak_from_this();
    // Called as changeListeners(module, event, n): a positive n adds one listener, and any other n
    // removes one. Fewer than three arguments, an unknown module or a destroyed context do
    // nothing. The weak capture keeps the function from holding the context alive.
    runtime.setProperty(native, "changeListeners", runtime.makeFunction("changeListeners", [weak](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
        auto self = weak.lock();
        if (!self || args.size() < 3)
            return nullptr;
        std::string moduleName = host::toUTF8(context, args[0]);
        for (auto& holder : self->m_holders) {
            if (holder->name == moduleName)
                self->changeListenerCount(*holder, host::toUTF8(context, args[1]), JSValueToNumber(context, args[2], nullptr) > 0 ? 1 : -1);
        }
        return nullptr;
    }));

    // View types are keyed by name across all modules; the first module declaring a name keeps it.
    // The stored definition pointer stays valid because holders never change after create.
    std::map<std::string, ViewRegistry::Type> viewTypes;
    for (auto& holder : m_holders) {
        for (auto& definition : holder->definition.views()) {
            if (viewTypes.count(definition.name())) {
                foundation::printDiagnostic("framework: a second view type named " + definition.name() + " (module " + holder->name + ") is ignored");
                continue;
            }
            viewTypes[definition.name()] = { holder->name, &definition, holder->module };
        }
    }
    m_views = std::make_shared<ViewRegistry>(weak, runtime.weak_from_this(), std::move(viewTypes));
    m_views->install(runtime, native);

    // If the script fails or yields no object, m_dispatchEvent stays empty, so posted events are
    // later dropped. The modules stay installed.
    auto script = runtime.evaluate(frameworkSource, "framework/framework.js");
    if (!script || !JSValueIsObject(context, *script)) {
        foundation::printDiagnostic("framework: its JavaScript side did not load");
        return;
    }
    JSValueRef args[] = { runtime.global(), native };
    // The script's result is called with the global object and `native`; dispatchEvent and
    // dispatchViewEvent are read from the object it returns.
    auto entryPoints = runtime.call(JSValueToObject(context, *script, nullptr), nullptr, args);
    if (entryPoints && JSValueIsObject(context, *entryPoints))
    {
        JSObjectRef entries = JSValueToObject(context, *entryPoints, nullptr);
        m_dispatchEvent = host::Protected(context, runtime.property(entries, "dispatchEvent"));
        m_views->setDispatchViewEvent(host::Protected(context, runtime.property(entries, "dispatchViewEvent")));
    }
}

// Constants become read-only properties; each function becomes a host function named after it.
void AppContext::installModule(host::Runtime& runtime, const std::shared_ptr<Holder>& holder, JSObjectRef object)
{
    JSContextRef context = runtime.context();
    for (auto& [name, value] : holder->definition.constants())
        JSObjectSetProperty(context, object, host::JSString(name), host::toJS(context, value), kJSPropertyAttributeReadOnly, nullptr);

    std::weak_ptr<AppContext> weak = weak_from_this();
    for (auto& function : holder->definition.functions()) {
        // "Module.function", used as the prefix of every argument error and as the promise label.
        std::string where = holder->name + "." + function.name;
        host::HostFunction body;
        if (function.kind == FunctionDefinition::Kind::Synchronous) {
            // Argument errors reach JavaScript as a TypeError with their code; anything else
            // becomes an Error with the code and message from describeCurrentException.
            body = [function, where, module = holder->module](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
                try {
                    return host::toJS(context, function.call(argumentsFromJS(context, args, where), where));
                } catch (const ArgumentError& error) {
                    throw host::JSError("TypeError", error.what(), error.code());
                } catch (...) {
                    auto [code, message] = describeCurrentException();
                    throw host::JSError("Error", message, code);
                }
            };
        } else {
            // Only promise-returning functions go to the shared serial queue; the other
            // asynchronous kind runs its job at once.
            bool queued = function.kind == FunctionDefinition::Kind::PromiseReturning;
            body = [function, where, queued, weak, &runtime, module = holder->module](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
                // The promise is made before the arguments are converted, so a conversion or
                // prepare failure rejects it instead of throwing into JavaScript.
                auto [jsPromise, completion] = host::Promise::make(runtime);
                completion.setLabel(where);
                Promise promise(completion);
                std::function<void(Promise)> job;
                try {
                    job = function.prepare(argumentsFromJS(context, args, where), where);
                } catch (...) {
                    rejectWithCurrentException(promise);
                    return jsPromise;
                }
                auto self = weak.lock();
                // The context is locked only here, after preparation; if it is gone, the promise
                // is rejected with the unexpected-error code.
                if (!self) {
                    promise.reject(unexpectedErrorCode, "The app context is gone");
                } else if (queued) {
                    // `module` rides along so that it outlives the job.
                    self->m_moduleQueue->async([job = std::move(job), promise, module] { job(promise); });
                } else {
                    job(promise); // starts the task on the concurrency pool
                }
                return jsPromise;
            };
        }
        runtime.setProperty(object, function.name, runtime.makeFunction(function.name, std::move(body)));
    }
}

// Unknown event names are ignored, and a removal at zero is dropped, so counts never go negative.
// Example with two events holding one listener each: the total is 2, removing one gives 1 with no
// hook, and removing the other gives 0 and runs the stop hooks.
void AppContext::changeListenerCount(Holder& holder, const std::string& eventName, int delta)
{
    int index = holder.eventIndex(eventName);
    if (index < 0)
        return;
    int count = holder.listenerCounts[index].load();
    if (delta < 0 && count == 0)
        return;
    // The load and store are separate steps, which relies on the JS thread being the only caller.
    holder.listenerCounts[index] = count + delta;
    int before = holder.observedTotal;
    holder.observedTotal += delta;
    if (before == 0 && holder.observedTotal == 1)
        runHooks(holder.definition.startObservingHooks(), holder.name + " start observing");
    else if (before == 1 && holder.observedTotal == 0)
        runHooks(holder.definition.stopObservingHooks(), holder.name + " stop observing");
}

// Finds the holder by module identity. An undeclared event is printed and dropped, and an event
// with no listeners is dropped silently before the runtime is touched. A module not in this
// context does nothing.
void AppContext::sendEvent(const Module& module, const std::string& eventName, foundation::Object body)
{
    for (auto& holder : m_holders) {
        if (holder->module.get() != &module)
            continue;
        int index = holder->eventIndex(eventName);
        if (index < 0) {
            foundation::printDiagnostic("framework: " + holder->name + " has no event \"" + eventName + "\"; it is dropped");
            return;
        }
        if (holder->listenerCounts[index].load() == 0)
            return;
        auto runtime = m_runtime.lock();
        if (!runtime)
            return;
        // The body moves into the task, which re-checks the context, runtime and entry point,
        // since any of them may be gone by the time it runs.
        runtime->post([weak = weak_from_this(), name = holder->name, eventName, body = std::move(body)] {
            auto self = weak.lock();
            auto runtime = self ? self->m_runtime.lock() : nullptr;
            if (!runtime || !self->m_dispatchEvent)
                return;
            JSContextRef context = runtime->context();
            // dispatchEvent receives module name, event name and body, in that order.
            JSValueRef args[] = {
                JSValueMakeString(context, host::JSString(name)),
                JSValueMakeString(context, host::JSString(eventName)),
                host::toJS(context, foundation::Value(body)),
            };
            runtime->call(self->m_dispatchEvent.object(), nullptr, args);
        });
        return;
    }
}

}
