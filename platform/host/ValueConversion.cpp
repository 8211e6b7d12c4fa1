#include "ValueConversion.h"

#include "JSString.h"

#include "foundation/IntegerConversion.h"

#include <memory>
#include <optional>
#include <vector>

namespace host {

using foundation::Value;

static bool isImmediate(const Value& v)
{
    auto k = v.kind();
    return k == Value::Kind::Undefined || k == Value::Kind::Null || k == Value::Kind::Boolean || k == Value::Kind::Number;
}

static JSValueRef immediateToJS(JSContextRef context, const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null:
        return JSValueMakeNull(context);
    case Value::Kind::Boolean:
        return JSValueMakeBoolean(context, v.asBoolean());
    case Value::Kind::Number:
        return JSValueMakeNumber(context, v.asNumber());
    default:
        return JSValueMakeUndefined(context);
    }
}

// A list of floats becomes a plain array in one call: a Float32Array over the
// list's own buffer (no copy), copied into a new array by a compiled loop.
// That is several times faster than making each number and handing them to
// the array constructor. The loop keeps the Array constructor that was there
// when it was made, so scripts that replace Array later do not change it.
static JSValueRef floatsToJS(JSContextRef context, const std::shared_ptr<const std::vector<float>>& floats)
{
    struct Copier {
        JSGlobalContextRef context { nullptr };
        JSObjectRef function { nullptr };
    };
    thread_local Copier copier;
    JSGlobalContextRef global = JSContextGetGlobalContext(context);
    if (copier.context != global) {
        copier = {};
        static JSString source("(function (A) { return function (t, n) { const a = new A(n); for (let i = 0; i < n; i++) a[i] = t[i]; return a; }; })(Array)");
        JSValueRef made = JSEvaluateScript(context, source, nullptr, nullptr, 1, nullptr);
        if (made && JSValueIsObject(context, made)) {
            copier.context = global;
            copier.function = JSValueToObject(context, made, nullptr);
            // Kept for the context's life; never reachable from scripts.
            JSValueProtect(context, copier.function);
        }
    }
    size_t count = floats->size();
    auto oneByOne = [&] {
        std::vector<JSValueRef> elements;
        elements.reserve(count);
        for (float f : *floats)
            elements.push_back(JSValueMakeNumber(context, f));
        return JSObjectMakeArray(context, count, elements.data(), nullptr);
    };
    if (count == 0 || !copier.function)
        return oneByOne();
    // The typed array holds the list until the collector lets it go.
    auto* held = new std::shared_ptr<const std::vector<float>>(floats);
    JSObjectRef view = JSObjectMakeTypedArrayWithBytesNoCopy(context, kJSTypedArrayTypeFloat32Array,
        const_cast<float*>((*held)->data()), count * sizeof(float),
        [](void*, void* holder) { delete static_cast<std::shared_ptr<const std::vector<float>>*>(holder); }, held, nullptr);
    if (!view) {
        delete held;
        return oneByOne();
    }
    JSValueRef args[] = { view, JSValueMakeNumber(context, double(count)) };
    JSValueRef exception = nullptr;
    JSValueRef array = JSObjectCallAsFunction(context, copier.function, nullptr, 2, args, &exception);
    return array && !exception ? array : oneByOne();
}

JSValueRef toJS(JSContextRef context, const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Floats:
        return floatsToJS(context, value.floatsStorage());
    case Value::Kind::String:
        return JSValueMakeString(context, JSString(value.asString()));
    case Value::Kind::Array: {
        const auto& array = value.asArray();
        bool allImmediate = true;
        for (auto& element : array) {
            if (!isImmediate(element)) {
                allImmediate = false;
                break;
            }
        }
        if (allImmediate) {
            // Immediates are not heap cells, so a heap buffer of them is safe
            // from the collector, and one call builds the array.
            std::vector<JSValueRef> elements;
            elements.reserve(array.size());
            for (auto& element : array)
                elements.push_back(immediateToJS(context, element));
            return JSObjectMakeArray(context, elements.size(), elements.data(), nullptr);
        }
        // Otherwise each element is reachable from the array as soon as it exists.
        JSObjectRef result = JSObjectMakeArray(context, 0, nullptr, nullptr);
        for (size_t i = 0; i < array.size(); ++i)
            JSObjectSetPropertyAtIndex(context, result, static_cast<unsigned>(i), toJS(context, array[i]), nullptr);
        return result;
    }
    case Value::Kind::Object: {
        JSObjectRef result = JSObjectMake(context, nullptr, nullptr);
        for (auto& [key, element] : value.asObject())
            JSObjectSetProperty(context, result, JSString(key), toJS(context, element), kJSPropertyAttributeNone, nullptr);
        return result;
    }
    default:
        return immediateToJS(context, value);
    }
}

// An array's length: an array index bound (below 2^32). A proxy of an array
// may claim any value; it converts only when that is such a length.
static size_t lengthOf(JSContextRef context, JSObjectRef object)
{
    static JSString lengthName("length");
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(context, object, lengthName, &exception);
    std::optional<uint32_t> count;
    if (!exception && value && JSValueIsNumber(context, value))
        count = foundation::exactInteger<uint32_t>(JSValueToNumber(context, value, nullptr));
    if (!count)
        throw ConversionError("an array whose length is not an array length cannot be passed to native code");
    return *count;
}

static Value fromJS(JSContextRef context, JSValueRef value, int depth)
{
    if (depth > maxNesting)
        throw ConversionError("value nested more than 64 levels deep (a cycle?)");
    switch (JSValueGetType(context, value)) {
    case kJSTypeUndefined:
        return Value();
    case kJSTypeNull:
        return Value(nullptr);
    case kJSTypeBoolean:
        return Value(JSValueToBoolean(context, value));
    case kJSTypeNumber:
        return Value(JSValueToNumber(context, value, nullptr));
    case kJSTypeString:
        return Value(toUTF8(context, value));
    case kJSTypeSymbol:
        throw ConversionError("a symbol cannot be passed to native code");
    case kJSTypeBigInt:
        throw ConversionError("a BigInt cannot be passed to native code");
    case kJSTypeObject:
        break;
    }
    JSObjectRef object = JSValueToObject(context, value, nullptr);
    if (JSObjectIsFunction(context, object))
        throw ConversionError("a function cannot be passed to native code");
    if (JSValueIsArray(context, value)) {
        size_t length = lengthOf(context, object);
        foundation::Array array;
        array.reserve(length);
        for (size_t i = 0; i < length; ++i)
            array.push_back(fromJS(context, JSObjectGetPropertyAtIndex(context, object, static_cast<unsigned>(i), nullptr), depth + 1));
        return Value(std::move(array));
    }
    if (JSValueGetTypedArrayType(context, value, nullptr) != kJSTypedArrayTypeNone
        && JSValueGetTypedArrayType(context, value, nullptr) != kJSTypedArrayTypeArrayBuffer) {
        // Typed arrays (Float32Array of samples, say) arrive as arrays of numbers.
        size_t length = lengthOf(context, object);
        foundation::Array array;
        array.reserve(length);
        for (size_t i = 0; i < length; ++i)
            array.emplace_back(JSValueToNumber(context, JSObjectGetPropertyAtIndex(context, object, static_cast<unsigned>(i), nullptr), nullptr));
        return Value(std::move(array));
    }
    foundation::Object result;
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(context, object);
    size_t count = JSPropertyNameArrayGetCount(names);
    try {
        for (size_t i = 0; i < count; ++i) {
            JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
            JSValueRef element = JSObjectGetProperty(context, object, name, nullptr);
            if (JSValueIsObject(context, element) && JSObjectIsFunction(context, JSValueToObject(context, element, nullptr)))
                throw ConversionError("a function cannot be passed to native code");
            JSStringRetain(name);
            std::string key = JSString::adopt(name).utf8();
            result.set(key, fromJS(context, element, depth + 1));
        }
    } catch (...) {
        JSPropertyNameArrayRelease(names);
        throw;
    }
    JSPropertyNameArrayRelease(names);
    return Value(std::move(result));
}

Value fromJS(JSContextRef context, JSValueRef value)
{
    return fromJS(context, value, 0);
}

}
