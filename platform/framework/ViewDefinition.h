#pragma once
// A module's view type: how the framework makes a native view for
// JavaScript and what JavaScript can do with it.
//
//   .view(ViewDefinition::of<ExampleView>("Example")
//       .prop("color", [](const std::shared_ptr<ExampleView>& view, std::string color) { ... })
//       .asyncFunction("flash", [](const std::shared_ptr<ExampleView>& view, double seconds) { ... })
//       .event("onTap", [](ExampleView& view) -> auto& { return view.onTap; }))
//
// The view is constructed on the main thread with the app context (kept
// weakly). Property setters run on the main thread; view functions run on
// the main queue and resolve their promise with what they return (or reject
// for what they throw). An event is a member of the view with
// `connect(std::function<void(const foundation::Object&)>)`: the framework
// connects it to the mounted view's JavaScript listener.

#include "Arguments.h"
#include "FunctionTraits.h"
#include "Promise.h"

#include "ui/View.h"

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace framework {

class AppContext;

struct ViewPropDefinition {
    std::string name;
    // JS thread: converts the value (throws ArgumentError) and returns the
    // setter call, for the main thread.
    std::function<std::function<void(const std::shared_ptr<ui::View>&)>(const foundation::Value& value, const std::string& where)> prepare;
};

struct ViewFunctionDefinition {
    std::string name;
    // JS thread: converts the arguments (throws ArgumentError) and returns
    // the job that the main queue runs and that settles the promise.
    std::function<std::function<void(const std::shared_ptr<ui::View>&, Promise)>(const foundation::Array& arguments, const std::string& where)> prepare;
};

struct ViewEventDefinition {
    using Send = std::function<void(const foundation::Object&)>;
    std::string name;
    // Main thread, once the view is made: points the view's dispatcher at `send`.
    std::function<void(ui::View&, Send send)> connect;
};

class ViewDefinition {
public:
    template<typename V>
    static ViewDefinition of(std::string name)
    {
        static_assert(std::is_base_of_v<ui::View, V>);
        ViewDefinition definition;
        definition.m_name = std::move(name);
        definition.m_create = [](std::weak_ptr<AppContext> context) -> std::shared_ptr<ui::View> {
            return std::make_shared<V>(std::move(context));
        };
        return definition;
    }

    // body(const std::shared_ptr<V>&, T value)
    template<typename F>
    ViewDefinition& prop(std::string name, F body)
    {
        using Parameters = typename detail::Callable<F>::Parameters;
        static_assert(std::tuple_size_v<Parameters> == 2, "a property setter takes the view and the value");
        using V = typename std::tuple_element_t<0, Parameters>::element_type;
        using T = std::tuple_element_t<1, Parameters>;
        auto shared = std::make_shared<F>(std::move(body));
        m_props.push_back({ std::move(name), [shared](const foundation::Value& value, const std::string& where) {
                               auto converted = std::make_shared<T>(ArgumentTraits<T>::convert(value, where));
                               return std::function<void(const std::shared_ptr<ui::View>&)>([shared, converted](const std::shared_ptr<ui::View>& view) {
                                   (*shared)(std::static_pointer_cast<V>(view), *converted);
                               });
                           } });
        return *this;
    }

    // body(const std::shared_ptr<V>&, arguments...) -> result or void
    template<typename F>
    ViewDefinition& asyncFunction(std::string name, F body)
    {
        using All = typename detail::Callable<F>::Parameters;
        using V = typename std::tuple_element_t<0, All>::element_type;
        using Parameters = decltype(dropFirst(std::declval<All>()));
        using Result = typename detail::Callable<F>::Result;
        auto shared = std::make_shared<F>(std::move(body));
        m_functions.push_back({ std::move(name), [shared](const foundation::Array& arguments, const std::string& where) {
                                   auto converted = std::make_shared<Parameters>(detail::convertArguments<Parameters>(arguments, where));
                                   return std::function<void(const std::shared_ptr<ui::View>&, Promise)>([shared, converted](const std::shared_ptr<ui::View>& view, Promise promise) {
                                       try {
                                           auto call = [&](auto&&... a) { return (*shared)(std::static_pointer_cast<V>(view), std::move(a)...); };
                                           if constexpr (std::is_void_v<Result>) {
                                               std::apply(call, std::move(*converted));
                                               promise.resolve();
                                           } else {
                                               promise.resolve(std::apply(call, std::move(*converted)));
                                           }
                                       } catch (...) {
                                           rejectWithCurrentException(promise);
                                       }
                                   });
                               } });
        return *this;
    }

    // dispatcher(V&) -> the view's dispatcher, which has connect(Send).
    template<typename F>
    ViewDefinition& event(std::string name, F dispatcher)
    {
        using V = std::decay_t<std::tuple_element_t<0, typename detail::Callable<F>::Parameters>>;
        m_events.push_back({ std::move(name), [dispatcher = std::move(dispatcher)](ui::View& view, ViewEventDefinition::Send send) {
                                dispatcher(static_cast<V&>(view)).connect(std::move(send));
                            } });
        return *this;
    }

    const std::string& name() const { return m_name; }
    // Main thread.
    std::shared_ptr<ui::View> create(std::weak_ptr<AppContext> context) const { return m_create(std::move(context)); }
    const std::vector<ViewPropDefinition>& props() const { return m_props; }
    const std::vector<ViewFunctionDefinition>& functions() const { return m_functions; }
    const std::vector<ViewEventDefinition>& events() const { return m_events; }

private:
    template<typename First, typename... Rest>
    static std::tuple<Rest...> dropFirst(std::tuple<First, Rest...>);

    std::string m_name;
    std::function<std::shared_ptr<ui::View>(std::weak_ptr<AppContext>)> m_create;
    std::vector<ViewPropDefinition> m_props;
    std::vector<ViewFunctionDefinition> m_functions;
    std::vector<ViewEventDefinition> m_events;
};

}
