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
// A view type (ViewDefinition.h): properties set on the main thread, view
// functions on the main queue, view events.

#include "Arguments.h"
#include "FunctionTraits.h"
#include "Promise.h"
#include "Task.h"
#include "ViewDefinition.h"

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

    ModuleDefinition& view(ViewDefinition definition)
    {
        m_views.push_back(std::move(definition));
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
    const std::vector<ViewDefinition>& views() const { return m_views; }
    const std::vector<std::function<void()>>& startObservingHooks() const { return m_startObserving; }
    const std::vector<std::function<void()>>& stopObservingHooks() const { return m_stopObserving; }

private:
    std::string m_name;
    foundation::Object m_constants;
    std::vector<std::string> m_events;
    std::vector<FunctionDefinition> m_functions;
    std::vector<ViewDefinition> m_views;
    std::vector<std::function<void()>> m_startObserving;
    std::vector<std::function<void()>> m_stopObserving;
};

}
