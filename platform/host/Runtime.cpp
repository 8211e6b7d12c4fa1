/*
 * Runtime owns one engine context, driven on a JSThread that create starts and then waits on until
 * setUp has run there. Native closures become engine functions through one shared class, and each
 * function's private slot holds a FunctionData. Any C++ exception a closure throws is turned into
 * a JavaScript error before it can reach the engine. Uncaught script errors and unhandled
 * rejections are described as ScriptError values and passed to onError. JavaScript timers map onto
 * JSThread timers and are tracked in m_timers, so tearDown can cancel them before the context is
 * released.
 */
#include "Runtime.h"

#include "EngineMainThread.h"
#include "JSString.h"
#include "ValueConversion.h"

#include "dispatch/Semaphore.h"
#include "foundation/Console.h"
#include "foundation/Error.h"
#include "foundation/IntegerConversion.h"

#include <cmath>
#include <mutex>

// Exported by the engine library but absent from its public header: the hook
// through which it hands over promises rejected with no handler.
extern "C" JS_EXPORT void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef, JSObjectRef function, JSValueRef* exception);

namespace host {

// The prelude's source text, evaluated by installPrelude.
extern const char* const hostPreludeSource;

namespace {

// Owned through the function object's private slot. The runtime is weak, so the finalizer can tell
// whether a JS thread still exists.
struct FunctionData {
    HostFunction function;
    std::weak_ptr<Runtime> runtime;
};

// The error is built from the global constructor of the given name, such as "TypeError", or from
// JSObjectMakeError when that is not an object or cannot construct. The code property is added
// only when non-empty. The error is returned through `exception`, and undefined is the function's
// result.
JSValueRef throwFromHost(JSContextRef context, JSValueRef* exception, const std::string& name, const std::string& message, const std::string& code)
{
    JSObjectRef global = JSContextGetGlobalObject(context);
    JSValueRef constructor = JSObjectGetProperty(context, global, JSString(name), nullptr);
    JSValueRef argument = JSValueMakeString(context, JSString(message));
    JSObjectRef error = nullptr;
    if (JSValueIsObject(context, constructor))
        error = JSObjectCallAsConstructor(context, JSValueToObject(context, constructor, nullptr), 1, &argument, nullptr);
    if (!error)
        error = JSObjectMakeError(context, 1, &argument, nullptr);
    if (!code.empty())
        JSObjectSetProperty(context, error, JSString("code"), JSValueMakeString(context, JSString(code)), kJSPropertyAttributeNone, nullptr);
    *exception = error;
    return JSValueMakeUndefined(context);
}

JSValueRef callHostFunction(JSContextRef context, JSObjectRef function, JSObjectRef thisObject, size_t count, const JSValueRef arguments[], JSValueRef* exception)
{
    auto* data = static_cast<FunctionData*>(JSObjectGetPrivate(function));
    // An object without data, for example one already finalized, calls to undefined.
    if (!data)
        return JSValueMakeUndefined(context);
    // No C++ exception may cross the engine's frames.
    try {
        JSValueRef result = data->function(context, thisObject, std::span<const JSValueRef>(arguments, count));
        // A host function may return nullptr to mean undefined.
        return result ? result : JSValueMakeUndefined(context);
    } catch (const JSError& error) {
        // The handlers are tried in order. A JSError keeps its own name and code, a
        // ConversionError becomes a TypeError, and anything else becomes a plain Error.
        return throwFromHost(context, exception, error.name(), error.what(), error.code());
    } catch (const foundation::Error& error) {
        return throwFromHost(context, exception, "Error", error.localizedDescription(), {});
    } catch (const ConversionError& error) {
        return throwFromHost(context, exception, "TypeError", error.what(), {});
    } catch (const std::exception& error) {
        return throwFromHost(context, exception, "Error", error.what(), {});
    } catch (...) {
        return throwFromHost(context, exception, "Error", "unknown native failure", {});
    }
}

void finalizeHostFunction(JSObjectRef function)
{
    // May run on a collector thread: the closure is destroyed on the JS
    // thread while its runtime lives, since it may hold engine values.
    std::unique_ptr<FunctionData> data(static_cast<FunctionData*>(JSObjectGetPrivate(function)));
    if (!data)
        return;
    if (auto runtime = data->runtime.lock()) {
        // Ownership moves into the posted closure, which deletes the data on the JS thread.
        auto* raw = data.release();
        runtime->post([raw] { std::unique_ptr<FunctionData> { raw }; });
    }
}

JSClassRef hostFunctionClass()
{
    // The class is created once, thread-safely through static initialisation, and is shared by
    // every runtime.
    static JSClassRef cls = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "Function";
        definition.callAsFunction = callHostFunction;
        definition.finalize = finalizeHostFunction;
        return JSClassCreate(&definition);
    }();
    return cls;
}

int intProperty(JSContextRef context, JSObjectRef object, const char* name)
{
    JSValueRef value = JSObjectGetProperty(context, object, JSString(name), nullptr);
    if (!JSValueIsNumber(context, value))
        return 0;
    // Any thrown object may carry a "line" of any number.
    return foundation::exactInteger<int>(JSValueToNumber(context, value, nullptr)).value_or(0);
}

std::string stringProperty(JSContextRef context, JSObjectRef object, const char* name)
{
    JSValueRef value = JSObjectGetProperty(context, object, JSString(name), nullptr);
    // Undefined and null read as "", so callers can test for emptiness.
    if (JSValueIsUndefined(context, value) || JSValueIsNull(context, value))
        return {};
    return toUTF8(context, value);
}

std::string pathOfSourceURL(const std::string& url)
{
    static const std::string prefix = "file://";
    return url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : url;
}

}

// --- Protected ---

Protected::Protected(JSContextRef context, JSValueRef value)
    : m_context(JSContextGetGlobalContext(context))
    , m_value(value)
{
    // Protecting the value keeps it from collection until the matching unprotect; a null value is
    // neither protected nor unprotected.
    if (m_value)
        JSValueProtect(m_context, m_value);
}

Protected::Protected(Protected&& other) noexcept
    : m_context(other.m_context)
    , m_value(other.m_value)
{
    // The moved-from object holds null, so its destructor unprotects nothing.
    other.m_value = nullptr;
}

Protected& Protected::operator=(Protected&& other) noexcept
{
    if (this != &other) {
        // The value held so far is unprotected before the other's is taken over, so it does not
        // stay protected forever.
        if (m_value)
            JSValueUnprotect(m_context, m_value);
        m_context = other.m_context;
        m_value = other.m_value;
        other.m_value = nullptr;
    }
    return *this;
}

Protected::~Protected()
{
    if (m_value)
        JSValueUnprotect(m_context, m_value);
}

// --- Runtime ---

Runtime::Runtime(RuntimeDescription description)
    : m_description(std::move(description))
{
    // Without a handler, each error's report is printed as a diagnostic.
    if (!m_description.onError)
        m_description.onError = [](const ScriptError& error) { foundation::printDiagnostic(error.report()); };
}

std::shared_ptr<Runtime> Runtime::create(RuntimeDescription description)
{
    ensureEngineMainThread();
    std::shared_ptr<Runtime> runtime(new Runtime(std::move(description)));
    runtime->m_thread = JSThread::start(runtime->m_description.threadName);
    // setUp must run on the JS thread. When posted, `ready` is waited on, so the returned runtime
    // is already set up and the captured raw pointer and semaphore outlive the closure.
    if (runtime->isCurrentThread()) {
        runtime->setUp();
    } else {
        dispatch::Semaphore ready(0);
        runtime->post([raw = runtime.get(), &ready] {
            raw->setUp();
            ready.signal();
        });
        ready.wait();
    }
    return runtime;
}

Runtime::~Runtime()
{
    if (isCurrentThread()) {
        tearDown();
    } else {
        dispatch::Semaphore done(0);
        // Waiting keeps this object and `done` alive until tearDown has run on the JS thread.
        m_thread->post([this, &done] {
            tearDown();
            done.signal();
        });
        done.wait();
    }
    // m_thread's destructor stops its loop and joins it.
}

void Runtime::post(std::function<void()> block)
{
    m_thread->post(std::move(block));
}

void Runtime::setUp()
{
    m_context = JSGlobalContextCreate(nullptr);

    std::weak_ptr<Runtime> weakSelf = weak_from_this();
    // The hook reports its second argument when at least two arrive. It holds the runtime weakly,
    // so the engine's reference to the hook does not keep the runtime alive.
    JSObjectRef rejectionHook = makeFunction("unhandledRejection", [weakSelf](JSContextRef, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
        if (auto self = weakSelf.lock(); self && args.size() >= 2)
            self->reportException(args[1], ScriptError::Kind::UnhandledRejection);
        return nullptr;
    });
    // The hook is installed before the prelude runs, so rejections made while it loads are
    // reported too.
    JSGlobalContextSetUnhandledRejectionCallback(m_context, rejectionHook, nullptr);
    installPrelude();
}

void Runtime::tearDown()
{
    // Cancelling drops each timer's closure, and with it the Protected callback, while the context
    // still exists to unprotect it.
    for (auto id : m_timers)
        m_thread->cancelTimer(id);
    m_timers.clear();
    if (m_context) {
        JSGlobalContextRelease(m_context);
        m_context = nullptr;
    }
}

JSObjectRef Runtime::global() const
{
    return JSContextGetGlobalObject(m_context);
}

JSObjectRef Runtime::makeFunction(const std::string& name, HostFunction function)
{
    auto data = std::make_unique<FunctionData>(FunctionData { std::move(function), weak_from_this() });
    // The data now belongs to the object and is freed through finalizeHostFunction.
    JSObjectRef object = JSObjectMake(m_context, hostFunctionClass(), data.release());
    // Give it what ordinary functions have: Function.prototype and a name.
    JSValueRef functionConstructor = property(global(), "Function");
    JSValueRef prototype = property(JSValueToObject(m_context, functionConstructor, nullptr), "prototype");
    // Giving the object Function.prototype lets scripts use call, apply and bind on it like any
    // function.
    JSObjectSetPrototype(m_context, object, prototype);
    JSObjectSetProperty(m_context, object, JSString("name"), JSValueMakeString(m_context, JSString(name)),
        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum, nullptr);
    return object;
}

void Runtime::setProperty(JSObjectRef object, const std::string& name, JSValueRef value)
{
    JSObjectSetProperty(m_context, object, JSString(name), value, kJSPropertyAttributeNone, nullptr);
}

JSValueRef Runtime::property(JSObjectRef object, const std::string& name)
{
    return JSObjectGetProperty(m_context, object, JSString(name), nullptr);
}

JSObjectRef Runtime::makeError(const std::string& name, const std::string& message, const std::string& code)
{
    JSValueRef error = nullptr;
    // throwFromHost writes the built error into `error`; its undefined result is not needed.
    throwFromHost(m_context, &error, name, message, code);
    return JSValueToObject(m_context, error, nullptr);
}

std::optional<JSValueRef> Runtime::evaluate(const std::string& source, const std::string& sourceURL)
{
    JSValueRef exception = nullptr;
    // Line numbering starts at 1, and the source URL is reported as a plain path when it is a file
    // URL.
    JSValueRef result = JSEvaluateScript(m_context, JSString(source), nullptr, JSString(pathOfSourceURL(sourceURL)), 1, &exception);
    if (exception) {
        // A script that does not parse throws a SyntaxError that never ran, so it has no stack.
        bool unparsed = false;
        if (JSValueIsObject(m_context, exception)) {
            JSObjectRef object = JSValueToObject(m_context, exception, nullptr);
            // For example, evaluating "let x = ;" gives a SyntaxError with an empty stack and is
            // reported as SyntaxError. A SyntaxError thrown by running code, such as one from
            // JSON.parse, has a stack and counts as uncaught.
            unparsed = stringProperty(m_context, object, "name") == "SyntaxError" && stringProperty(m_context, object, "stack").empty();
        }
        reportException(exception, unparsed ? ScriptError::Kind::SyntaxError : ScriptError::Kind::UncaughtException);
        return std::nullopt;
    }
    return result;
}

std::optional<JSValueRef> Runtime::call(JSObjectRef function, JSObjectRef thisObject, std::span<const JSValueRef> arguments)
{
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectCallAsFunction(m_context, function, thisObject, arguments.size(), arguments.data(), &exception);
    if (exception) {
        // On failure the exception is reported, and the caller gets nothing rather than a value.
        reportException(exception, ScriptError::Kind::UncaughtException);
        return std::nullopt;
    }
    return result;
}

ScriptError Runtime::describeException(JSValueRef exception, ScriptError::Kind kind)
{
    ScriptError error;
    error.kind = kind;
    // The message is the exception's String() form, or "" if converting it throws.
    error.message = toUTF8(m_context, exception);
    // Only an object carries file, line, column and stack. A thrown string, for example, fills in
    // only the message.
    if (JSValueIsObject(m_context, exception)) {
        JSObjectRef object = JSValueToObject(m_context, exception, nullptr);
        error.file = stringProperty(m_context, object, "sourceURL");
        error.line = intProperty(m_context, object, "line");
        error.column = intProperty(m_context, object, "column");
        error.stack = stringProperty(m_context, object, "stack");
    }
    return error;
}

void Runtime::reportException(JSValueRef exception, ScriptError::Kind kind)
{
    m_description.onError(describeException(exception, kind));
}

JSThread::TimerId Runtime::addTimer(JSObjectRef callback, double milliseconds, bool repeats)
{
    // NaN, infinities and negative delays become 0, and the delay is capped at 2147483647 ms. For
    // example, 1e12 becomes 2147483647.
    if (!std::isfinite(milliseconds) || milliseconds < 0)
        milliseconds = 0;
    milliseconds = std::min(milliseconds, 2147483647.0);
    // The callback is protected for as long as the timer's closure exists. Sharing the Protected
    // lets that closure be copied without protecting it again.
    auto function = std::make_shared<Protected>(m_context, callback);
    auto delay = std::chrono::milliseconds(static_cast<long long>(milliseconds));
    // The id is shared so the closure can learn it after addTimer returns. A timer fires only on a
    // later loop iteration, after the id has been assigned.
    auto id = std::make_shared<JSThread::TimerId>(0);
    *id = m_thread->addTimer(delay, repeats, [this, function, id, repeats] {
        // A one-shot timer removes itself before the call, so clearing it from inside its own
        // callback does nothing. A repeating timer stays tracked until it is cleared.
        if (!repeats)
            m_timers.erase(*id);
        call(function->object(), nullptr, {});
    });
    m_timers.insert(*id);
    return *id;
}

void Runtime::clearTimer(JSThread::TimerId id)
{
    // Only ids this runtime still tracks are cancelled, so an unknown or finished id is ignored.
    if (m_timers.erase(id))
        m_thread->cancelTimer(id);
}

// The prelude (js/prelude.js) is a function expression taking the global
// object and the native primitives it builds on.
void Runtime::installPrelude()
{
    // A plain object that holds the native primitives the prelude builds on.
    JSObjectRef native = JSObjectMake(m_context, nullptr, nullptr);
    setProperty(native, "write", makeFunction("write", [](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
        // A missing level defaults to "log" and missing text to "". Only "warn" and "error" go to
        // the diagnostic output.
        std::string level = args.size() > 0 ? toUTF8(context, args[0]) : "log";
        std::string text = args.size() > 1 ? toUTF8(context, args[1]) : "";
        if (level == "warn" || level == "error")
            foundation::printDiagnostic(text);
        else
            foundation::printLine(text);
        return nullptr;
    }));
    setProperty(native, "setTimer", makeFunction("setTimer", [this](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
        // The expected call is setTimer(function, delay, repeat), which returns the numeric timer
        // id.
        if (args.size() < 3 || !JSValueIsObject(context, args[0]))
            throw JSError("TypeError", "setTimer expects a function, a delay and a repeat flag");
        JSObjectRef callback = JSValueToObject(context, args[0], nullptr);
        auto id = addTimer(callback, JSValueToNumber(context, args[1], nullptr), JSValueToBoolean(context, args[2]));
        return JSValueMakeNumber(context, id);
    }));
    setProperty(native, "clearTimer", makeFunction("clearTimer", [this](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
        if (!args.empty() && JSValueIsNumber(context, args[0])) {
            double id = JSValueToNumber(context, args[0], nullptr);
            // Numbers outside the TimerId range are ignored, including 0, which addTimer never
            // hands out.
            if (id >= 1 && id <= 4294967295.0)
                clearTimer(static_cast<JSThread::TimerId>(id));
        }
        return nullptr;
    }));
    setProperty(native, "reportError", makeFunction("reportError", [this](JSContextRef, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
        if (!args.empty())
            reportException(args[0], ScriptError::Kind::UncaughtException);
        return nullptr;
    }));

    auto prelude = evaluate(hostPreludeSource, "host/prelude.js");
    // The prelude must evaluate to a function object. Otherwise the runtime is left without it,
    // and a diagnostic is printed.
    if (!prelude || !JSValueIsObject(m_context, *prelude)) {
        foundation::printDiagnostic("host: the prelude did not load");
        return;
    }
    JSValueRef args[] = { global(), native };
    // The prelude is called with the global object and the native primitives, in that order.
    call(JSValueToObject(m_context, *prelude, nullptr), nullptr, args);
}

}

