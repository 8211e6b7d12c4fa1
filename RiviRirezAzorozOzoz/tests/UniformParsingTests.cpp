/*
 * Checks parseUniforms, which turns a JavaScript dictionary into a Uniforms record, and
 * uniformFloat, which converts a single value. A table pairs each dictionary with a check, or with
 * none when conversion must throw UniformTypeError. The cases pin down these rules: missing keys
 * read as zero, booleans and integers count as numbers, and text, null, arrays or objects in a
 * scalar fail. Colours and the spectrum examine only as many leading elements as they use, and a
 * bad resolution falls back to its default instead of failing.
 */
#include "UniformParsing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

using foundation::Array;
using foundation::Object;
using foundation::Value;

namespace {

// Values run from start to start + count − 1, so numbers(70) fills 1 to 70.
Array numbers(int count, double start = 1)
{
    Array a;
    for (int i = 0; i < count; ++i)
        a.emplace_back(start + i);
    return a;
}

Array withTextAt(Array a, size_t index)
{
    // Puts text at one position, making that element malformed while the rest stay numbers.
    a[index] = Value("x");
    return a;
}

struct Case {
    const char* name;
    Object dictionary;
    // None: the conversion must fail.
    std::function<void(const Uniforms&)> check;
};

}

TEST(UniformParsing, DictionaryTable)
{
    const std::vector<Case> cases = {
        { "empty dictionary: all zero but the resolution, moveToMusic too", {}, [](const Uniforms& u) {
             // Compared with the defaults, moveToMusic is 0, because a missing key reads as zero,
             // unlike the default of 1.
             Uniforms expected = Uniforms::defaults();
             expected.moveToMusic = 0;
             EXPECT_EQ(std::memcmp(&u, &expected, uniformsMemberBytes), 0);
             EXPECT_EQ(u.iResolution, (Float2 { 1024, 768 }));
         } },
        { "booleans and integers are numbers", { { "moveToMusic", true }, { "varFloat1", 2 }, { "bass", false } }, [](const Uniforms& u) {
             EXPECT_EQ(u.moveToMusic, 1.0f);
             EXPECT_EQ(u.varFloat1, 2.0f);
             EXPECT_EQ(u.bass, 0.0f);
         } },
        { "every scalar lands in its member", { { "varFloat1", 1 }, { "varFloat2", 2 }, { "varFloat3", 3 }, { "varCumulativeFloat1", 4 }, { "varCumulativeFloat2", 5 }, { "varCumulativeFloat3", 6 }, { "intensity1", 7 }, { "intensity2", 8 }, { "intensity3", 9 }, { "cumulativeBass", 10 }, { "moveToMusic", 11 }, { "bass", 12 } }, [](const Uniforms& u) {
             // Listed in the same order as the dictionary, so member i must hold i + 1.
             float got[] = { u.varFloat1, u.varFloat2, u.varFloat3, u.varCumulativeFloat1, u.varCumulativeFloat2, u.varCumulativeFloat3,
                 u.intensity1, u.intensity2, u.intensity3, u.cumulativeBass, u.moveToMusic, u.bass };
             for (int i = 0; i < 12; ++i)
                 EXPECT_EQ(got[i], float(i + 1)) << i;
         } },
        { "numbers round to the nearest float", { { "varFloat2", 0.1 } }, [](const Uniforms& u) { EXPECT_EQ(u.varFloat2, 0.1f); } },
        { "text that spells a number fails", { { "varFloat1", "1.5" } }, nullptr },
        { "null is not a number", { { "intensity2", nullptr } }, nullptr },
        { "an array for a scalar fails", { { "bass", Array { 1.0 } } }, nullptr },
        { "a dictionary for a scalar fails", { { "cumulativeBass", Object { { "a", 1 } } } }, nullptr },
        { "colour of two numbers", { { "color1", Array { 1.0, 0.5 } } }, [](const Uniforms& u) { EXPECT_EQ(u.color1, (Float3 { 1, 0.5, 0 })); } },
        { "colour: elements after the third are not examined", { { "color2", Array { 1.0, 0.5, 0.25, "x" } } }, [](const Uniforms& u) { EXPECT_EQ(u.color2, (Float3 { 1, 0.5, 0.25 })); } },
        { "colour that is not an array takes its default", { { "color3", "red" }, { "varFloat1", 3 } }, [](const Uniforms& u) {
             // A colour that is not an array becomes zero without failing, and the other keys are
             // still applied.
             EXPECT_EQ(u.color3, (Float3 { 0, 0, 0 }));
             EXPECT_EQ(u.varFloat1, 3.0f);
         } },
        { "colour with a text among the first three fails", { { "color1", Array { 1.0, "x" } } }, nullptr },
        { "spectrum of 70 uses the first 64", { { "spectrum", numbers(70) } }, [](const Uniforms& u) {
             // Only positions 0 to 63 of 70 are read, so bin 63 holds 64.
             EXPECT_EQ(u.spectrum[0], 1.0f);
             EXPECT_EQ(u.spectrum[63], 64.0f);
         } },
        { "spectrum: a text at position 69 is not examined", { { "spectrum", withTextAt(numbers(70), 69) } }, [](const Uniforms& u) { EXPECT_EQ(u.spectrum[63], 64.0f); } },
        { "spectrum: a text at position 3 fails", { { "spectrum", withTextAt(numbers(70), 3) } }, nullptr },
        { "short spectrum leaves the rest 0", { { "spectrum", numbers(3) } }, [](const Uniforms& u) {
             EXPECT_EQ(u.spectrum[2], 3.0f);
             EXPECT_EQ(u.spectrum[3], 0.0f);
         } },
        { "spectrum that is not an array is all 0", { { "spectrum", 5 } }, [](const Uniforms& u) { EXPECT_EQ(u.spectrum, FixedArray64<float>(0.0f)); } },
        { "resolution held exactly", { { "iResolutionX", 1080 }, { "iResolutionY", 1920 } }, [](const Uniforms& u) { EXPECT_EQ(u.iResolution, (Float2 { 1080, 1920 })); } },
        { "resolution that needs rounding, or is text or NaN, takes the default", { { "iResolutionX", 0.1 }, { "iResolutionY", std::nan("") } }, [](const Uniforms& u) { EXPECT_EQ(u.iResolution, (Float2 { 1024, 768 })); } },
        { "resolution as text never fails", { { "iResolutionX", "1080" }, { "iResolutionY", 0.75 } }, [](const Uniforms& u) { EXPECT_EQ(u.iResolution, (Float2 { 1024, 0.75f })); } },
        { "iTime and unknown keys are ignored", { { "iTime", 5 }, { "VARFLOAT1", 9 }, { "other", "x" } }, [](const Uniforms& u) {
             // Keys are matched case-sensitively, and a supplied iTime is never read.
             EXPECT_EQ(u.iTime, 0.0f);
             EXPECT_EQ(u.varFloat1, 0.0f);
         } },
        { "a malformed value in an unused member fails the whole update", { { "varFloat1", 1 }, { "cumulativeBass", "x" } }, nullptr },
    };
    for (const Case& c : cases) {
        // Tags every failure with the case name, since all cases run in one test.
        SCOPED_TRACE(c.name);
        if (c.check) {
            Uniforms u = parseUniforms(c.dictionary);
            c.check(u);
        } else {
            // A case without a check must throw UniformTypeError; any other exception escapes and
            // fails the whole test.
            try {
                parseUniforms(c.dictionary);
                ADD_FAILURE() << "converted";
            } catch (const UniformTypeError& error) {
                // Every failing case reports the same kind and the same description, whatever the
                // offending input was.
                EXPECT_EQ(error.which(), UniformTypeError::Case::invalidFloat);
                EXPECT_EQ(error.description(), "invalidFloat(inputType: Optional<Value>)");
            }
        }
    }
}

TEST(UniformParsing, UniformFloat)
{
    // A null pointer and an undefined value both read as 0.
    EXPECT_EQ(uniformFloat(nullptr), 0.0f);
    Value undefined;
    EXPECT_EQ(uniformFloat(&undefined), 0.0f) << "an undefined value counts as missing";
    Value big(1e300);
    // 1e300 overflows to infinity in float instead of failing.
    EXPECT_TRUE(std::isinf(uniformFloat(&big)));
    Value text("2");
    EXPECT_THROW(uniformFloat(&text), UniformTypeError);
}
