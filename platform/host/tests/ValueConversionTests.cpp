// Values through the engine and back, on its own thread.

#include "host/Runtime.h"
#include "host/ValueConversion.h"

#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace host;
using foundation::Array;
using foundation::Object;
using foundation::Value;

namespace {

// Runs `block` on the runtime's thread and waits for it.
void onJSThread(Runtime& runtime, const std::function<void()>& block)
{
    // The semaphore and block live in this frame, which is valid only because the wait below lasts
    // until the block has run.
    dispatch::Semaphore done(0);
    runtime.post([&] {
        block();
        done.signal();
    });
    done.wait();
}

}

TEST(ValueConversion, RoundTripsKeepKindsOrderAndText)
{
    auto runtime = Runtime::create({});
    // Covers undefined next to null, negative zero, NaN, both infinities, an embedded NUL,
    // characters outside the basic plane, empty and nested containers, and object keys not in
    // alphabetical order.
    const Value values[] = {
        Value(), Value(nullptr), Value(true), Value(-0.0), Value(1e308), Value(std::nan("")), Value(INFINITY), Value(-INFINITY),
        Value(""), Value(std::string("a\0b", 3)), Value("emoji 👋 𝄞 é"), Value(Array {}), Value(Array { 1, "x", Array { true }, Object { { "k", nullptr } } }),
        Value(Object { { "z", 1 }, { "a", 2 }, { "m", Object { { "deep", Array { 3 } } } } }),
    };
    onJSThread(*runtime, [&] {
        for (auto& value : values) {
            Value back = fromJS(runtime->context(), toJS(runtime->context(), value));
            EXPECT_EQ(back.kind(), value.kind()) << value.describe();
            // NaN never equals itself, so it is checked with isnan; other numbers are compared by
            // sign bit, which catches -0.0 coming back as 0.
            if (value.isNumber() && std::isnan(value.asNumber()))
                EXPECT_TRUE(std::isnan(back.asNumber()));
            else if (value.isNumber())
                EXPECT_EQ(std::signbit(back.asNumber()), std::signbit(value.asNumber()));
            else
                EXPECT_EQ(back, value) << value.describe() << " came back as " << back.describe();
        }
    });
}

TEST(ValueConversion, ScriptValuesArriveAsTheirKindOrFailClearly)
{
    std::vector<ScriptError> errors;
    RuntimeDescription description;
    description.onError = [&](const ScriptError& e) { errors.push_back(e); };
    auto runtime = Runtime::create(description);
    onJSThread(*runtime, [&] {
        // Dereferences the evaluation result, so every source given here must evaluate without
        // failing.
        auto value = [&](const char* source) { return fromJS(runtime->context(), *runtime->evaluate(source, "test.js")); };
        EXPECT_EQ(value("[1, [2], 'x']"), Value(Array { 1, Array { 2 }, "x" }));
        // Object keys keep their script order, "b" before "a".
        EXPECT_EQ(value("({b: 1, a: 2})").asObject().entries()[0].first, "b");
        // A NUL and a surrogate pair arrive as UTF-8 with the NUL kept: five bytes in all.
        EXPECT_EQ(value("'\\u0000\\ud83d\\udc4b'"), Value(std::string("\0\xF0\x9F\x91\x8B", 5)));
        // A lone surrogate becomes U+FFFD, the three bytes EF BF BD.
        EXPECT_EQ(value("'\\ud800 lone'").asString(), "\xEF\xBF\xBD lone");
        EXPECT_EQ(value("new Float32Array([0.5, 2])"), Value(Array { 0.5, 2 }));
        EXPECT_TRUE(value("Number('x')").isNumber());

        // Functions, symbols, BigInts, objects with methods and an array that contains itself must
        // throw ConversionError.
        const char* refused[] = { "(() => 1)", "Symbol('s')", "10n", "({f() {}})", "(() => { const a = []; a.push(a); return a; })()" };
        for (auto* source : refused) {
            JSValueRef v = *runtime->evaluate(source, "test.js");
            EXPECT_THROW(fromJS(runtime->context(), v), ConversionError) << source;
        }
    });
    // Conversion failures reach the caller as exceptions, not the error handler.
    EXPECT_TRUE(errors.empty());
}

// A list of floats sent whole reaches scripts as a plain array of the same
// numbers (each float as a double), also after a collection and after a
// script replaced the Array constructor; the list outlives the sender's copy.
TEST(ValueConversion, FloatListsArriveAsPlainArrays)
{
    auto runtime = Runtime::create({});
    onJSThread(*runtime, [&] {
        JSContextRef context = runtime->context();
        JSObjectRef check = JSValueToObject(context, *runtime->evaluate(
            "(function (a) { return JSON.stringify([Array.isArray(a), a.length, Object.getPrototypeOf(a) === Array.prototype, a.map((x) => typeof x), ...a]); })", "test.js"), nullptr);
        // Protection keeps the function alive through the forced collections below, until the
        // matching unprotect at the end.
        JSValueProtect(context, check);
        auto seen = [&](const Value& value) {
            JSValueRef args[] = { toJS(context, value) };
            JSGarbageCollect(context);
            // Collecting between making the array and using it checks that the array survives
            // while only the argument list holds it.
            return fromJS(context, JSObjectCallAsFunction(context, check, nullptr, 1, args, nullptr)).asString();
        };
        const float third = 1.0f / 3;
        struct Case {
            std::vector<float> floats;
            std::string expected;
        } cases[] = {
            { {}, "[true,0,true,[]]" },
            { { 0.5f, -2, third }, "[true,3,true,[\"number\",\"number\",\"number\"],0.5,-2," + Value(double(third)).describe() + "]" },
            { { NAN, INFINITY }, "[true,2,true,[\"number\",\"number\"],null,null]" },
        };
        for (auto& c : cases)
            EXPECT_EQ(seen(Value(foundation::Floats(c.floats))), c.expected);

        std::vector<float> many(512);
        for (size_t i = 0; i < many.size(); ++i)
            many[i] = float(i) * 0.37f;
        // With the global Array constructor throwing, the conversion below must still produce an
        // array.
        runtime->evaluate("globalThis.Array = function () { throw new Error('replaced'); };", "test.js");
        Value sent { foundation::Floats(many) };
        JSValueRef array = toJS(context, sent);
        // Clears the sender's value before collecting, so the array in JavaScript must not depend
        // on that copy.
        sent = Value();
        JSGarbageCollect(context);
        Value back = fromJS(context, array);
        ASSERT_TRUE(back.isArray());
        ASSERT_EQ(back.asArray().size(), many.size());
        for (size_t i = 0; i < many.size(); ++i)
            EXPECT_EQ(back.asArray()[i].asNumber(), double(many[i])) << i;
        JSValueUnprotect(context, check);
    });
}
