/*
 * Each ArgumentTraits<T>::convert turns a foundation::Value into T or throws ArgumentError whose
 * message starts with `where`. Optionals and vectors recurse into their element's traits, and
 * vectors add the element position to `where`. mayBeMissing tells callers whether a trailing
 * argument may be absent, and toResult converts a function's return value back into a Value.
 */
#pragma once
// Conversion between JavaScript values and the C++ types of module functions.
//
// Parameters: double, float, int, int64_t, uint32_t (integral numbers in
// range), bool, std::string, std::optional<T> (null or undefined give none),
// std::vector<T>, foundation::Array, foundation::Object, foundation::Value.
// Results: the same types, plus void and std::monostate (no value), and
// std::optional<std::monostate>, which gives no value either way.

#include "Exception.h"

#include "foundation/IntegerConversion.h"
#include "foundation/Value.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace framework {

// Declared only, so a parameter type without a specialization fails to compile.
template<typename T>
struct ArgumentTraits;

namespace detail {

inline std::string kindOf(const foundation::Value& value)
{
    return foundation::Value::kindName(value.kind());
}

// Example: where "Cam.zoom" and a string value give "Cam.zoom must be a number, got " followed by
// the kind name of a string.
[[noreturn]] inline void mismatch(const std::string& where, const char* expected, const foundation::Value& value)
{
    throw ArgumentError(where + " must be " + expected + ", got " + kindOf(value));
}

// Three checks in turn: a number, a whole number, then a value exactInteger can give as T. For
// example, 2.5 fails the second, and a whole number that exactInteger does not return for T is
// reported as out of range.
template<typename T>
T integral(const foundation::Value& value, const std::string& where)
{
    if (!value.isNumber())
        mismatch(where, "an integer", value);
    double n = value.asNumber();
    if (!foundation::isIntegralNumber(n))
        throw ArgumentError(where + " must be an integer, got " + value.describe());
    auto integer = foundation::exactInteger<T>(n);
    if (!integer)
        throw ArgumentError(where + " is out of range: " + value.describe());
    return *integer;
}

}

template<> struct ArgumentTraits<double> {
    static double convert(const foundation::Value& v, const std::string& where)
    {
        if (!v.isNumber())
            detail::mismatch(where, "a number", v);
        return v.asNumber();
    }
};
template<> struct ArgumentTraits<float> {
    // Checked as a double, then narrowed, so precision beyond a float's is lost.
    static float convert(const foundation::Value& v, const std::string& where) { return static_cast<float>(ArgumentTraits<double>::convert(v, where)); }
};
template<> struct ArgumentTraits<int> {
    static int convert(const foundation::Value& v, const std::string& where) { return detail::integral<int>(v, where); }
};
template<> struct ArgumentTraits<int64_t> {
    static int64_t convert(const foundation::Value& v, const std::string& where) { return detail::integral<int64_t>(v, where); }
};
template<> struct ArgumentTraits<uint32_t> {
    static uint32_t convert(const foundation::Value& v, const std::string& where) { return detail::integral<uint32_t>(v, where); }
};
template<> struct ArgumentTraits<bool> {
    static bool convert(const foundation::Value& v, const std::string& where)
    {
        if (!v.isBoolean())
            detail::mismatch(where, "a boolean", v);
        return v.asBoolean();
    }
};
template<> struct ArgumentTraits<std::string> {
    static std::string convert(const foundation::Value& v, const std::string& where)
    {
        if (!v.isString())
            detail::mismatch(where, "a string", v);
        return v.asString();
    }
};
template<> struct ArgumentTraits<foundation::Value> {
    // Passes any value through unchanged and accepts a missing argument.
    static constexpr bool mayBeMissing = true;
    static foundation::Value convert(const foundation::Value& v, const std::string&) { return v; }
};
template<> struct ArgumentTraits<foundation::Object> {
    static foundation::Object convert(const foundation::Value& v, const std::string& where)
    {
        if (!v.isObject())
            detail::mismatch(where, "an object", v);
        return v.asObject();
    }
};
template<> struct ArgumentTraits<foundation::Array> {
    static foundation::Array convert(const foundation::Value& v, const std::string& where)
    {
        if (!v.isArray())
            detail::mismatch(where, "an array", v);
        return v.asArray();
    }
};
template<typename T> struct ArgumentTraits<std::optional<T>> {
    static constexpr bool mayBeMissing = true;
    static std::optional<T> convert(const foundation::Value& v, const std::string& where)
    {
        // null and undefined give none; any other value must satisfy T's own rules under the same
        // `where`.
        if (v.isNullish())
            return std::nullopt;
        return ArgumentTraits<T>::convert(v, where);
    }
};
template<typename T> struct ArgumentTraits<std::vector<T>> {
    static std::vector<T> convert(const foundation::Value& v, const std::string& where)
    {
        if (!v.isArray())
            detail::mismatch(where, "an array", v);
        std::vector<T> result;
        result.reserve(v.asArray().size());
        size_t i = 0;
        for (auto& element : v.asArray())
            result.push_back(ArgumentTraits<T>::convert(element, where + " (element " + std::to_string(i++) + ")"));
        return result;
    }
};

// Whether a missing trailing argument is accepted for T.
template<typename T>
constexpr bool mayBeMissing()
{
    // Only the Value and optional specializations declare the member, so every other type needs
    // its argument present.
    if constexpr (requires { ArgumentTraits<T>::mayBeMissing; })
        return ArgumentTraits<T>::mayBeMissing;
    else
        return false;
}

namespace detail {
template<typename T> struct IsOptional : std::false_type { };
template<typename T> struct IsOptional<std::optional<T>> : std::true_type { };
// Vectors of anything but numbers (those convert as a whole).
template<typename T> struct IsVector : std::false_type { };
template<typename T> struct IsVector<std::vector<T>> : std::bool_constant<!std::is_arithmetic_v<T>> { };
}

// A function's result as the value JavaScript gets.
template<typename T>
foundation::Value toResult(T&& result)
{
    using U = std::decay_t<T>;
    // This branch comes before the optional one, so std::optional<std::monostate> never reaches
    // it.
    if constexpr (std::is_same_v<U, std::monostate> || std::is_same_v<U, std::optional<std::monostate>>) {
        return foundation::Value();
    } else if constexpr (std::is_same_v<U, foundation::Value>) {
        return std::forward<T>(result);
    } else if constexpr (detail::IsOptional<U>::value) {
        // An empty optional gives an explicit null, unlike the default Value returned for
        // monostate.
        if (!result)
            return foundation::Value(nullptr);
        // Recurses, so an optional vector of strings also has its elements converted.
        return toResult(*result);
    } else if constexpr (detail::IsVector<U>::value) {
        foundation::Array array;
        // Each element goes through toResult, so vectors of optionals or nested vectors convert
        // all the way down.
        for (auto& element : result)
            array.push_back(toResult(element));
        return foundation::Value(std::move(array));
    } else {
        return foundation::Value(std::forward<T>(result));
    }
}

}
