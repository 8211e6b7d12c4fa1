/*
 * Works out a callable's result and its parameters as a tuple of by-value types, and fills that
 * tuple from a JavaScript argument array for the module and view definitions. Lambdas are read
 * through their call operator and plain functions through their pointer type. WithoutLast and
 * lastIsPromise let a caller drop a trailing Promise before converting. convertArguments rejects
 * surplus arguments and then converts each position in turn through ArgumentTraits.
 */
#pragma once
// The conversions behind module and view functions: the parameter list of a
// callable, JavaScript arguments to a tuple of parameters.

#include "Arguments.h"
#include "Promise.h"

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace framework {

template<typename T>
class Task;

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
    // if constexpr keeps tuple_element_t<n - 1> from being formed for an empty tuple.
    if constexpr (n == 0)
        return false;
    else
        return std::is_same_v<std::tuple_element_t<n - 1, Tuple>, Promise>;
}

template<typename T>
T convertOne(const foundation::Array& arguments, size_t index, const std::string& where)
{
    static const foundation::Value missing;
    // Positions past the end read an empty Value, so with two parameters and one argument, index 1
    // converts the empty Value.
    const foundation::Value& value = index < arguments.size() ? arguments[index] : missing;
    // The message counts from one: index 0 reads "argument 1 of" followed by where.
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
    // Too few arguments is allowed, but too many throws: count 1 with three arguments gives "takes
    // 1 argument, got 3".
    if (arguments.size() > count)
        throw ArgumentError(where + " takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") + ", got " + std::to_string(arguments.size()));
    return convertArguments<Tuple>(arguments, where, std::make_index_sequence<count> {});
}

template<typename T>
struct IsTask : std::false_type { };
template<typename T>
struct IsTask<Task<T>> : std::true_type { };

}

}
