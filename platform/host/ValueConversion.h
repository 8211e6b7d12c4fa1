#pragma once
// foundation::Value to and from engine values. JS thread only.
// Arrays stay plain arrays; NaN and the infinities stay numbers; strings keep
// NUL characters and characters outside the basic plane.

#include "foundation/Value.h"

#include <JavaScriptCore/JavaScript.h>

#include <stdexcept>

namespace host {

// A JavaScript value that has no foundation::Value form: a function, a
// symbol, a BigInt, or nesting deeper than `maxNesting` (as a cycle makes).
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int maxNesting = 64;

JSValueRef toJS(JSContextRef context, const foundation::Value& value);
// Throws ConversionError.
foundation::Value fromJS(JSContextRef context, JSValueRef value);

}
