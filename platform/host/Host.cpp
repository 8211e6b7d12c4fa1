/*
 * Starts a JavaScript host and connects bridge modules to it. A process-wide registry holds module
 * classes. Host::start builds one entry per uniquely named class, with its parsed method
 * signatures, and creates the main-thread modules. It then posts setUpOnJSThread, which creates
 * the rest, builds NativeModules, loads the bridge prelude, lets modules and the description add
 * bindings, and runs the script. Each exported function converts its arguments on the JS thread,
 * runs the native method on the module's serial queue, and settles a promise when the signature
 * returns one. emitEvent posts events to the prelude's dispatchEvent.
 */
#include "Host.h"

#include "JSString.h"
#include "Promise.h"
#include "ValueConversion.h"

#include "dispatch/Queue.h"
#include "foundation/Console.h"
#include "foundation/FileManager.h"
#include "foundation/StartupTrace.h"

#include <cmath>
#include <filesystem>
#include <mutex>

namespace host {

// Text of the bridge prelude. setUpOnJSThread evaluates it, expects a function, calls it with the
// global object, and reads dispatchEvent and runApplication from the object it returns.
extern const char* const hostBridgeSource;

// --- registry ---

namespace {

// Process-lifetime, never destroyed: engine threads may still read them while the process exits.
std::mutex& registryMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::vector<BridgeModuleClass>& registry()
{
    static auto* classes = new std::vector<BridgeModuleClass>;
    return *classes;
}

}

void registerModuleClass(BridgeModuleClass cls)
{
    std::lock_guard lock(registryMutex());
    registry().push_back(std::move(cls));
}

std::vector<BridgeModuleClass> registeredModuleClasses()
{
    std::lock_guard lock(registryMutex());
    // Returns a copy made under the lock, so callers can iterate without holding the lock while
    // other threads register classes.
    return registry();
}

// --- a module of this start ---

struct Method {
    MethodRecord record;
    MethodSignature signature;
};

// Shared between start and the JS thread. For classes that need the main thread, the instance is
// made in start; otherwise it is made in setUpOnJSThread. The queue is always set on the JS
// thread.
struct Host::ModuleEntry {
    BridgeModuleClass cls;
    std::string name;
    std::shared_ptr<BridgeModule> instance;
    std::shared_ptr<dispatch::Queue> queue;
    std::vector<Method> methods;
};

namespace {

std::string describeKind(const foundation::Value& value)
{
    return foundation::Value::kindName(value.kind());
}

// One JavaScript argument converted as its parameter kind says; throws
// JSError("TypeError") with what was wrong.
BridgeArgument convertArgument(ArgumentKind kind, const foundation::Value& value, const std::string& resourceDirectory, const std::string& where)
{
    // Builds a message such as "argument 2 of Foo.bar must be a number, got …", which names both
    // the expected type and the kind that arrived.
    auto mismatch = [&](const char* expected) {
        return JSError("TypeError", where + " must be " + expected + ", got " + describeKind(value));
    };
    switch (kind) {
    case ArgumentKind::String:
        // For String, null and undefined both become no value (monostate) rather than an error.
        if (value.isNullish())
            return std::monostate {};
        if (!value.isString())
            throw mismatch("a string or null");
        return value.asString();
    case ArgumentKind::URL: {
        if (value.isNullish())
            return std::monostate {};
        // As the platform's URL conversion does: what is no string gives
        // the method no URL, with a warning, rather than failing the call.
        if (!value.isString()) {
            foundation::printDiagnostic("host: " + where + " should be a URL string or a file path, got " + describeKind(value) + "; passing no URL");
            return std::monostate {};
        }
        // Relative paths resolve against the script's folder. A string that fromHostArgument turns
        // down also gives no URL, but without a warning.
        auto url = foundation::URL::fromHostArgument(value.asString(), resourceDirectory);
        if (!url)
            return std::monostate {};
        return *url;
    }
    // Unlike NumberObject, Number has no nullish case: only an actual number passes.
    case ArgumentKind::Number:
        if (!value.isNumber())
            throw mismatch("a number");
        return value.asNumber();
    case ArgumentKind::NumberObject:
        if (value.isNullish())
            return std::monostate {};
        if (!value.isNumber())
            throw mismatch("a number or null");
        return value.asNumber();
    case ArgumentKind::Boolean:
        if (!value.isBoolean())
            throw mismatch("a boolean");
        return value.asBoolean();
    case ArgumentKind::Value:
        return value;
    // Resolve and Reject are appended by the caller after conversion and never come from
    // JavaScript, so they fall through to the error below.
    case ArgumentKind::Resolve:
    case ArgumentKind::Reject:
        break;
    }
    throw JSError("TypeError", where + " cannot be passed from JavaScript");
}

}

// --- Host ---

Host::Host(HostDescription description)
    : m_description(std::move(description))
{
    // The resource directory is the folder of the bundle file: a bundle at /app/main.jsbundle
    // gives /app. It stays empty when there is no URL or the URL has no file path.
    if (auto path = m_description.bundleURL ? m_description.bundleURL->filePath() : std::nullopt)
        m_resourceDirectory = std::filesystem::path(*path).parent_path().string();
}

Host::~Host()
{
    // The engine goes away with its values.
    m_dispatchEvent.abandon();
    m_runApplication.abandon();
    // This drops only the Host's reference; any holder of runtime() keeps the runtime alive.
    m_runtime.reset();
}

std::shared_ptr<Host> Host::start(HostDescription description)
{
    // Plain new because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<Host> host(new Host(std::move(description)));
    RuntimeDescription runtimeDescription;
    runtimeDescription.threadName = "js";
    runtimeDescription.onError = host->m_description.onError;
    host->m_runtime = Runtime::create(std::move(runtimeDescription));

    // The host's own modules first, then the registered ones.
    std::vector<BridgeModuleClass> classes = host->m_description.hostModules;
    for (auto& cls : registeredModuleClasses())
        classes.push_back(cls);

    std::vector<std::shared_ptr<ModuleEntry>> entries;
    for (auto& cls : classes) {
        auto entry = std::make_shared<ModuleEntry>();
        entry->cls = cls;
        // The first class with a name wins. Host modules come first, so a host module hides a
        // registered class of the same name.
        entry->name = cls.exportedName();
        bool duplicate = false;
        for (auto& other : entries)
            duplicate = duplicate || other->name == entry->name;
        if (duplicate) {
            foundation::printDiagnostic("host: a second module named " + entry->name + " (class " + cls.className + ") is ignored");
            continue;
        }
        for (auto& record : cls.methods()) {
            std::string error;
            auto signature = parseMethodSignature(record.signature, &error);
            // A method is skipped, with a diagnostic, when parsing fails (the parser fills error),
            // when it is synchronous, or when its C++ parameter kinds differ from the parsed ones.
            // The module itself is still exported.
            if (signature && record.isSync)
                error = "synchronous methods are not supported (\"" + record.signature + "\")";
            else if (signature && signature->arguments != record.parameterKinds)
                error = "the parameters of the C++ method do not match \"" + record.signature + "\"";
            if (!error.empty()) {
                foundation::printDiagnostic("host: " + entry->name + " does not export a method: " + error);
                continue;
            }
            // An explicit jsName overrides the name parsed from the signature.
            if (!record.jsName.empty())
                signature->jsName = record.jsName;
            entry->methods.push_back({ std::move(record), std::move(*signature) });
        }
        entries.push_back(std::move(entry));
    }

    // Classes that ask for it are made here, on the main thread; the
    // others on the JS thread, before anything of the script runs.
    for (auto& entry : entries) {
        if (entry->cls.requiresMainQueueSetup || entry->cls.overridesInit) {
            dispatch::syncOnMain([&] {
                entry->instance = entry->cls.create();
                entry->instance->m_host = host;
                entry->instance->m_name = entry->name;
                // m_host and m_name are set before init, so a module can already use both inside
                // init.
                entry->instance->init();
            });
        }
    }
    // The task holds only a weak pointer, so a Host destroyed before the task runs is neither kept
    // alive nor set up. The entries travel by shared pointer.
    host->m_runtime->post([host = std::weak_ptr<Host>(host), entries] {
        if (auto self = host.lock())
            self->setUpOnJSThread(entries);
    });
    return host;
}

void Host::setUpOnJSThread(std::vector<std::shared_ptr<ModuleEntry>> entries)
{
    Runtime& runtime = *m_runtime;
    for (auto& entry : entries) {
        // Main-thread modules already have an instance from start and are not created again.
        if (!entry->instance) {
            entry->instance = entry->cls.create();
            entry->instance->m_host = weak_from_this();
            entry->instance->m_name = entry->name;
            entry->instance->init();
        }
        // A module that supplies no queue gets its own serial queue, named host.module.<name>, for
        // example host.module.Foo.
        entry->queue = entry->instance->methodQueue();
        if (!entry->queue)
            entry->queue = dispatch::makeSerialQueue("host.module." + entry->name);
    }
    {
        std::lock_guard lock(m_modulesMutex);
        // Entries are published under the mutex once every instance and queue is set. Until then,
        // module() returns null.
        m_modules = entries;
    }

    JSObjectRef nativeModules = JSObjectMake(runtime.context(), nullptr, nullptr);
    for (auto& entry : entries)
        installModule(*entry, nativeModules);
    runtime.setProperty(runtime.global(), "NativeModules", nativeModules);

    auto prelude = runtime.evaluate(hostBridgeSource, "host/bridge.js");
    // If any step of loading the prelude fails, m_dispatchEvent stays empty. emitEvent then drops
    // events, and runScript skips runApplication.
    if (prelude && JSValueIsObject(runtime.context(), *prelude)) {
        JSValueRef args[] = { runtime.global() };
        auto entryPoints = runtime.call(JSValueToObject(runtime.context(), *prelude, nullptr), nullptr, args);
        if (entryPoints && JSValueIsObject(runtime.context(), *entryPoints)) {
            JSObjectRef object = JSValueToObject(runtime.context(), *entryPoints, nullptr);
            m_dispatchEvent = Protected(runtime.context(), runtime.property(object, "dispatchEvent"));
            m_runApplication = Protected(runtime.context(), runtime.property(object, "runApplication"));
        }
    }
    if (!m_dispatchEvent)
        foundation::printDiagnostic("host: the bridge prelude did not load");

    // Module bindings come after NativeModules and the prelude's globals exist, then
    // prepareRuntime, then the script.
    for (auto& entry : entries)
        entry->instance->installBindings(*this, runtime);
    if (m_description.prepareRuntime)
        m_description.prepareRuntime(runtime);
    runScript();
}

void Host::installModule(ModuleEntry& entry, JSObjectRef nativeModules)
{
    Runtime& runtime = *m_runtime;
    JSObjectRef object = JSObjectMake(runtime.context(), nullptr, nullptr);
    std::weak_ptr<Host> weakHost = weak_from_this();
    for (auto& method : entry.methods) {
        std::string where = entry.name + "." + method.signature.jsName;
        auto function = [weakHost, &runtime, where, method, module = entry.instance, queue = entry.queue, resourceDirectory = m_resourceDirectory](
                            JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
            const auto& kinds = method.signature.arguments;
            size_t expected = method.signature.jsArgumentCount();
            bool promise = method.signature.returnsPromise();

            std::vector<BridgeArgument> converted;
            converted.reserve(kinds.size());
            std::optional<JSError> failure;
            // Too many arguments is an error. Too few is allowed: missing arguments are converted
            // from a default foundation::Value, so the parameter kind decides whether leaving one
            // out is accepted.
            if (args.size() > expected) {
                failure = JSError("TypeError", where + " was called with " + std::to_string(args.size()) + " arguments but expects " + std::to_string(expected));
            } else {
                try {
                    // Only the first `expected` kinds are converted here. For a promise method,
                    // the resolve and reject blocks are appended after them.
                    for (size_t i = 0; i < expected; ++i) {
                        foundation::Value value = i < args.size() ? fromJS(context, args[i]) : foundation::Value();
                        converted.push_back(convertArgument(kinds[i], value, resourceDirectory, "argument " + std::to_string(i + 1) + " of " + where));
                    }
                } catch (const JSError& error) {
                    failure = error;
                } catch (const ConversionError& error) {
                    failure = JSError("TypeError", "an argument of " + where + ": " + error.what());
                }
            }
            // Without a promise, an argument error is thrown into JavaScript. The call returns at
            // once, the method's result never reaches JavaScript, and a native exception only
            // prints a diagnostic.
            if (!promise) {
                if (failure)
                    throw *failure;
                queue->async([module, method, converted = std::move(converted), where]() mutable {
                    try {
                        method.record.invoke(*module, converted);
                    } catch (const std::exception& error) {
                        foundation::printDiagnostic("host: " + where + " failed: " + error.what());
                    }
                });
                return nullptr;
            }

            auto [jsPromise, completion] = Promise::make(runtime);
            completion.setLabel(where);
            // With a promise, an argument error rejects with E_INVALID_ARGUMENT instead of
            // throwing, so the caller always receives a promise.
            if (failure) {
                completion.reject("E_INVALID_ARGUMENT", failure->what());
                return jsPromise;
            }
            converted.emplace_back(PromiseResolveBlock([completion](foundation::Value result) { completion.resolve(std::move(result)); }));
            converted.emplace_back(PromiseRejectBlock([completion](const std::string& code, const std::string& message, const std::optional<foundation::Error>& error) {
                // An empty message falls back to the error's localized description, or to "Error
                // not specified.". An empty code becomes EUNSPECIFIED.
                std::string text = message;
                if (text.empty())
                    text = error ? error->localizedDescription() : std::string("Error not specified.");
                completion.reject(code.empty() ? "EUNSPECIFIED" : code, text, error);
            }));
            // The completion is captured as well, so an exception thrown before the method settles
            // still rejects the promise.
            queue->async([module, method, converted = std::move(converted), where, completion]() mutable {
                try {
                    method.record.invoke(*module, converted);
                } catch (const std::exception& error) {
                    // A native exception must not end the process; the caller hears of it.
                    if (!completion.isSettled())
                        completion.reject("E_EXCEPTION", where + " failed: " + error.what());
                    else
                        foundation::printDiagnostic("host: " + where + " failed: " + error.what());
                }
            });
            return jsPromise;
        };
        runtime.setProperty(object, method.signature.jsName, runtime.makeFunction(method.signature.jsName, std::move(function)));
    }
    runtime.setProperty(nativeModules, entry.name, object);
}

void Host::runScript()
{
    Runtime& runtime = *m_runtime;
    const auto& url = m_description.bundleURL;
    auto path = url ? url->filePath() : std::nullopt;
    std::optional<std::string> source = m_description.bundleSource;
    std::string failure;
    // Text passed in the description wins over reading the file. A path is still required, because
    // it is passed to evaluate alongside the source.
    if (!source && path) {
        try {
            source = foundation::readFileContents(*path);
        } catch (const foundation::Error& error) {
            failure = ": " + error.localizedDescription();
        }
    }
    if (!source || !path) {
        ScriptError error;
        error.kind = ScriptError::Kind::UncaughtException;
        error.message = url ? "Error: cannot load the script at " + url->absoluteString() + failure : "Error: no script to run";
        // m_scriptRan is set even on failure, so isRunning turns true whether or not a script ran.
        m_scriptRan = true;
        (m_description.onError ? m_description.onError : [](const ScriptError& e) { foundation::printDiagnostic(e.report()); })(error);
        return;
    }
    foundation::markStartup("engine");
    bool ran = runtime.evaluate(*source, *path).has_value();
    m_scriptRan = true;
    // When evaluation fails or the prelude provided no runApplication, the application is not
    // started.
    if (!ran || !m_runApplication)
        return;
    JSValueRef args[] = {
        JSValueMakeString(runtime.context(), JSString(m_description.moduleName)),
        toJS(runtime.context(), foundation::Value(m_description.initialProperties)),
    };
    auto started = runtime.call(m_runApplication.object(), nullptr, args);
    foundation::markStartup("script");
    // The prelude answers false when the script registered no application at all.
    if (started && JSValueIsBoolean(runtime.context(), *started) && !JSValueToBoolean(runtime.context(), *started)
        && m_description.requiresApplication) {
        // url is set here because path came from it.
        foundation::printDiagnostic("host: " + url->path() + " registered no application; expected one named \""
            + m_description.moduleName + "\" (AppRegistry.registerComponent('" + m_description.moduleName + "', () => App))");
    }
}

std::shared_ptr<BridgeModule> Host::module(const std::string& name) const
{
    std::lock_guard lock(m_modulesMutex);
    // A linear search by exported name. It returns null until setUpOnJSThread has published the
    // entries.
    for (auto& entry : m_modules) {
        if (entry->name == name)
            return entry->instance;
    }
    return nullptr;
}

void Host::emitEvent(const std::string& moduleName, const std::string& eventName, foundation::Value body)
{
    // The task goes to the JS thread and holds a weak pointer, so an event for a destroyed Host is
    // dropped. Whether the prelude loaded is checked when the task runs, not when it is posted.
    m_runtime->post([weak = weak_from_this(), moduleName, eventName, body = std::move(body)] {
        auto self = weak.lock();
        if (!self || !self->m_dispatchEvent)
            return;
        JSContextRef context = self->m_runtime->context();
        JSValueRef args[] = {
            JSValueMakeString(context, JSString(moduleName)),
            JSValueMakeString(context, JSString(eventName)),
            toJS(context, body),
        };
        self->m_runtime->call(self->m_dispatchEvent.object(), nullptr, args);
    });
}

}
