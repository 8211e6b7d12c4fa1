#pragma once
// A module's definition, written in the order of its table:
//
//   ModuleDefinition definition() override
//   {
//       return ModuleDefinition()
//           .name("Example")
//           .constant("PI", 3.141592653589793)
//           .events({ "onTick" })
//           .function("hello", [] { return std::string("hi"); })
//           .asyncFunction("load", [this](std::string url) { ... })
//           .asyncFunction("start", [this](bool flag, Promise promise) { ... })
//           .suspendingFunction("stop", [](std::optional<std::string> name) -> Task<std::string> { ... })
//           .onStartObserving([this] { ... })
//           .onStopObserving([this] { ... });
//   }
//
// Where entries run: synchronous functions and the observing hooks on the
// JavaScript thread; promise-returning functions one at a time on the app
// context's shared serial queue (user-initiated); suspending functions as
// tasks of the concurrency pool. A promise-returning function either returns
// its result (or throws) or takes a trailing Promise and settles it itself.
// Parameter and result types: Arguments.h.
// (View types, with properties set on the main thread, view functions and
// view events, are a later addition to this list of entries.)

#include "Arguments.h"
#include "Promise.h"
#include "Task.h"

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace framework {

struct FunctionDefinition {
    enum class Kind { Synchronous, PromiseReturning, Suspending };
    std::string name;
    Kind kind { Kind::Synchronous };
    size_t parameterCount { 0 }; // arguments JavaScript passes
    // Synchronous: converts the arguments and calls, on the JS thread. Throws.
    std::function<foundation::Value(const foundation::Array& arguments, const std::string& where)> call;
    // The others: converts on the JS thread (throws ArgumentError) and returns
    // the job that runs the function and settles its promise.
    std::function<std::function<void(Promise)>(const foundation::Array& arguments, const std::string& where)> prepare;
};

// Rejects `promise` for the exception in flight; call from a catch block.
void rejectWithCurrentException(const Promise& promise);

namespace detail {

template<typename F>
struct Callable : Callable<decltype(&F::operator())> { };
template<typename C, typename R, typename... A>
struct Callable<R (C::*)(A...) const> {
    using Result = R;
    using Parameters = std::tuple<std::decay_t<A>...>;
};
template<typename C, typename R, typename... A>
struct Callable<R (C::*)(A...)> : Callable<R (C::*)(A...) const> { };
template<typename R, typename... A>
struct Callable<R (*)(A...)> {
    using Result = R;
    using Parameters = std::tuple<std::decay_t<A>...>;
};

// The parameters but the last (none stay none).
template<typename Tuple>
struct WithoutLast;
template<>
struct WithoutLast<std::tuple<>> {
    using Type = std::tuple<>;
};
template<typename... A>
struct WithoutLast<std::tuple<A...>> {
    template<size_t... I>
    static auto pick(std::index_sequence<I...>) -> std::tuple<std::tuple_element_t<I, std::tuple<A...>>...>;
    using Type = decltype(pick(std::make_index_sequence<sizeof...(A) - 1> {}));
};

template<typename Tuple>
constexpr bool lastIsPromise()
{
    constexpr size_t n = std::tuple_size_v<Tuple>;
    if constexpr (n == 0)
        return false;
    else
        return std::is_same_v<std::tuple_element_t<n - 1, Tuple>, Promise>;
}

template<typename T>
T convertOne(const foundation::Array& arguments, size_t index, const std::string& where)
{
    static const foundation::Value missing;
    const foundation::Value& value = index < arguments.size() ? arguments[index] : missing;
    return ArgumentTraits<T>::convert(value, "argument " + std::to_string(index + 1) + " of " + where);
}

template<typename Tuple, size_t... I>
Tuple convertArguments(const foundation::Array& arguments, const std::string& where, std::index_sequence<I...>)
{
    // Braced initialization converts left to right.
    return Tuple { convertOne<std::tuple_element_t<I, Tuple>>(arguments, I, where)... };
}

template<typename Tuple>
Tuple convertArguments(const foundation::Array& arguments, const std::string& where)
{
    constexpr size_t count = std::tuple_size_v<Tuple>;
    if (arguments.size() > count)
        throw ArgumentError(where + " takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") + ", got " + std::to_string(arguments.size()));
    return convertArguments<Tuple>(arguments, where, std::make_index_sequence<count> {});
}

template<typename T>
struct IsTask : std::false_type { };
template<typename T>
struct IsTask<Task<T>> : std::true_type { };

}

class ModuleDefinition {
public:
    ModuleDefinition& name(std::string name)
    {
        m_name = std::move(name);
        return *this;
    }

    ModuleDefinition& constant(std::string name, foundation::Value value)
    {
        m_constants.set(name, std::move(value));
        return *this;
    }

    // The declared events, in order; only these can be sent and listened to.
    ModuleDefinition& events(std::vector<std::string> names)
    {
        m_events.insert(m_events.end(), names.begin(), names.end());
        return *this;
    }

    template<typename F>
    ModuleDefinition& function(std::string name, F body)
    {
        using Parameters = typename detail::Callable<F>::Parameters;
        using Result = typename detail::Callable<F>::Result;
        FunctionDefinition f;
        f.name = std::move(name);
        f.kind = FunctionDefinition::Kind::Synchronous;
        f.parameterCount = std::tuple_size_v<Parameters>;
        f.call = [body = std::move(body)](const foundation::Array& arguments, const std::string& where) -> foundation::Value {
            auto converted = detail::convertArguments<Parameters>(arguments, where);
            if constexpr (std::is_void_v<Result>) {
                std::apply(body, std::move(converted));
                return foundation::Value();
            } else {
                return toResult(std::apply(body, std::move(converted)));
            }
        };
        m_functions.push_back(std::move(f));
        return *this;
    }

    template<typename F>
    ModuleDefinition& asyncFunction(std::string name, F body)
    {
        using AllParameters = typename detail::Callable<F>::Parameters;
        using Result = typename detail::Callable<F>::Result;
        constexpr bool takesPromise = detail::lastIsPromise<AllParameters>();
        using Parameters = std::conditional_t<takesPromise, typename detail::WithoutLast<AllParameters>::Type, AllParameters>;
        FunctionDefinition f;
        f.name = std::move(name);
        f.kind = FunctionDefinition::Kind::PromiseReturning;
        f.parameterCount = std::tuple_size_v<Parameters>;
        auto shared = std::make_shared<F>(std::move(body));
        f.prepare = [shared](const foundation::Array& arguments, const std::string& where) -> std::function<void(Promise)> {
            auto converted = std::make_shared<Parameters>(detail::convertArguments<Parameters>(arguments, where));
            return [shared, converted](Promise promise) {
                try {
                    if constexpr (takesPromise) {
                        std::apply([&](auto&&... a) { (*shared)(std::move(a)..., promise); }, std::move(*converted));
                    } else if constexpr (std::is_void_v<Result>) {
                        std::apply(*shared, std::move(*converted));
                        promise.resolve();
                    } else {
                        promise.resolve(std::apply(*shared, std::move(*converted)));
                    }
                } catch (...) {
                    rejectWithCurrentException(promise);
                }
            };
        };
        m_functions.push_back(std::move(f));
        return *this;
    }

    template<typename F>
    ModuleDefinition& suspendingFunction(std::string name, F body)
    {
        using Parameters = typename detail::Callable<F>::Parameters;
        using Result = typename detail::Callable<F>::Result;
        static_assert(detail::IsTask<Result>::value, "a suspending function returns framework::Task<T>");
        FunctionDefinition f;
        f.name = std::move(name);
        f.kind = FunctionDefinition::Kind::Suspending;
        f.parameterCount = std::tuple_size_v<Parameters>;
        auto shared = std::make_shared<F>(std::move(body));
        f.prepare = [shared](const foundation::Array& arguments, const std::string& where) -> std::function<void(Promise)> {
            auto converted = std::make_shared<Parameters>(detail::convertArguments<Parameters>(arguments, where));
            return [shared, converted](Promise promise) {
                try {
                    Result task = std::apply(*shared, std::move(*converted));
                    // `shared` stays alive until the task ends: the coroutine may refer to the callable.
                    std::move(task).start(concurrencyPool(), [shared, promise](auto outcome) {
                        try {
                            if constexpr (std::is_void_v<typename Result::ValueType>) {
                                outcome();
                                promise.resolve();
                            } else {
                                promise.resolve(outcome());
                            }
                        } catch (...) {
                            rejectWithCurrentException(promise);
                        }
                    });
                } catch (...) {
                    rejectWithCurrentException(promise);
                }
            };
        };
        m_functions.push_back(std::move(f));
        return *this;
    }

    // JS thread: when JavaScript starts observing any event of the module
    // (its first listener), and when it stops observing them all.
    ModuleDefinition& onStartObserving(std::function<void()> hook)
    {
        m_startObserving.push_back(std::move(hook));
        return *this;
    }
    ModuleDefinition& onStopObserving(std::function<void()> hook)
    {
        m_stopObserving.push_back(std::move(hook));
        return *this;
    }

    const std::string& name() const { return m_name; }
    const foundation::Object& constants() const { return m_constants; }
    const std::vector<std::string>& events() const { return m_events; }
    const std::vector<FunctionDefinition>& functions() const { return m_functions; }
    const std::vector<std::function<void()>>& startObservingHooks() const { return m_startObserving; }
    const std::vector<std::function<void()>>& stopObservingHooks() const { return m_stopObserving; }

private:
    std::string m_name;
    foundation::Object m_constants;
    std::vector<std::string> m_events;
    std::vector<FunctionDefinition> m_functions;
    std::vector<std::function<void()>> m_startObserving;
    std::vector<std::function<void()>> m_stopObserving;
};

}
