#pragma once
// One JavaScript engine context on its own thread (JSThread), with what every
// script here can count on: console.log/info/warn/error, setTimeout,
// setInterval, clearTimeout, clearInterval and queueMicrotask. Exceptions that
// nothing catches and rejections that nothing handles are reported through
// the description's `onError`, with file, line and stack.
//
// Microtasks run when the outermost call into the engine returns, so every
// entry from native code (`evaluate`, `call`) ends with its promise jobs done.

#include "JSThread.h"
#include "ScriptError.h"

#include "foundation/Value.h"

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

namespace host {

// Thrown by a host function to throw a JavaScript error of the given
// constructor name ("Error", "TypeError", "RangeError"), message and
// optional `code` property. Other std::exceptions become an Error with their
// what(), foundation::Error an Error with its localized description.
class JSError : public std::runtime_error {
public:
    JSError(std::string name, const std::string& message, std::string code = {})
        : std::runtime_error(message)
        , m_name(std::move(name))
        , m_code(std::move(code))
    {
    }
    const std::string& name() const { return m_name; }
    const std::string& code() const { return m_code; }

private:
    std::string m_name;
    std::string m_code;
};

// A native function callable from JavaScript. JS thread.
using HostFunction = std::function<JSValueRef(JSContextRef, JSObjectRef thisObject, std::span<const JSValueRef> arguments)>;

struct RuntimeDescription {
    std::string threadName { "js" };
    // JS thread. Default: the report goes to standard error and the runtime goes on.
    std::function<void(const ScriptError&)> onError;
};

class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    // Any thread: starts the JS thread and creates the context on it.
    static std::shared_ptr<Runtime> create(RuntimeDescription description);
    // Any thread: cancels timers and releases the context on the JS thread.
    ~Runtime();

    // Any thread.
    void post(std::function<void()> block);
    bool isCurrentThread() const { return m_thread->isCurrent(); }

    // --- JS thread only below ---
    JSGlobalContextRef context() const { return m_context; }
    JSObjectRef global() const;

    // Runs a classic script; syntax errors and uncaught exceptions are
    // reported. Returns the completion value, or nothing on failure.
    std::optional<JSValueRef> evaluate(const std::string& source, const std::string& sourceURL);
    // Calls a function; an exception it throws is reported. Nothing on failure.
    std::optional<JSValueRef> call(JSObjectRef function, JSObjectRef thisObject, std::span<const JSValueRef> arguments);

    JSObjectRef makeFunction(const std::string& name, HostFunction function);
    void setProperty(JSObjectRef object, const std::string& name, JSValueRef value);
    JSValueRef property(JSObjectRef object, const std::string& name);
    // An Error built by the named constructor, with `code` set when not empty.
    JSObjectRef makeError(const std::string& name, const std::string& message, const std::string& code = {});

    // Reports a thrown value as the given kind of failure.
    void reportException(JSValueRef exception, ScriptError::Kind kind);
    ScriptError describeException(JSValueRef exception, ScriptError::Kind kind);

    // Timers behind setTimeout/setInterval. The callback is a JS function kept
    // alive until the timer ends or is cleared.
    JSThread::TimerId addTimer(JSObjectRef callback, double milliseconds, bool repeats);
    void clearTimer(JSThread::TimerId id);

private:
    explicit Runtime(RuntimeDescription description);
    void setUp();
    void installPrelude();
    void tearDown();

    RuntimeDescription m_description;
    std::shared_ptr<JSThread> m_thread;
    JSGlobalContextRef m_context { nullptr };
    std::set<JSThread::TimerId> m_timers;
};

// Keeps one engine value alive while held. Created and destroyed on the JS
// thread of a runtime that outlives it.
class Protected {
public:
    Protected() = default;
    Protected(JSContextRef context, JSValueRef value);
    Protected(Protected&& other) noexcept;
    Protected& operator=(Protected&& other) noexcept;
    Protected(const Protected&) = delete;
    Protected& operator=(const Protected&) = delete;
    ~Protected();

    JSValueRef get() const { return m_value; }
    JSObjectRef object() const { return const_cast<JSObjectRef>(m_value); }
    explicit operator bool() const { return m_value != nullptr; }
    // Gives up the protection without touching the engine: for a context that is already gone.
    void abandon() { m_value = nullptr; }

private:
    JSGlobalContextRef m_context { nullptr };
    JSValueRef m_value { nullptr };
};

}
