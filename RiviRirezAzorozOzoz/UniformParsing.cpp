/*
 * Converts a JavaScript dictionary into a Uniforms record and throws UniformTypeError at the first
 * value of the wrong kind. Missing or undefined scalars become 0. Colors take up to three array
 * elements and the spectrum up to 64. Each resolution falls back to 1024 by 768 unless it is given
 * exactly. The record's time always starts at zero.
 */
#include "UniformParsing.h"

#include <cmath>
#include <optional>

UniformTypeError::UniformTypeError(Case which, std::string inputType)
    : m_case(which)
    , m_inputType(std::move(inputType))
{
    const char* name = which == Case::invalidFloat ? "invalidFloat" : which == Case::invalidInt ? "invalidInt" : "invalidBool";
    // The text reads invalidFloat(inputType: …), or the int or bool name, followed by the stored
    // type name.
    m_description = std::string(name) + "(inputType: " + m_inputType + ")";
}

namespace {

// Numbers and booleans as floats; none for every other kind.
std::optional<float> numberAsFloat(const foundation::Value& value)
{
    if (value.isNumber())
        return static_cast<float>(value.asNumber());
    // true counts as 1 and false as 0.
    if (value.isBoolean())
        return value.asBoolean() ? 1.0f : 0.0f;
    return std::nullopt;
}

// Rules 2 and 3 of uniformFloat: an element of an array is never "missing".
float elementFloat(const foundation::Value& value)
{
    if (auto f = numberAsFloat(value))
        return *f;
    throw UniformTypeError(UniformTypeError::Case::invalidFloat, uniformLookupTypeName);
}

Float3 color(const foundation::Object& dictionary, const char* key)
{
    Float3 rgb {};
    const foundation::Value* value = dictionary.find(key);
    // A missing or non-array color is black. A short array leaves the rest of the components at 0
    // and extra elements are ignored, but a non-numeric element throws.
    if (!value || !value->isArray())
        return rgb;
    const auto& array = value->asArray();
    float* components[3] = { &rgb.x, &rgb.y, &rgb.z };
    for (size_t i = 0; i < 3 && i < array.size(); ++i)
        *components[i] = elementFloat(array[i]);
    return rgb;
}

// A resolution component: only a number that a float holds without rounding.
float resolution(const foundation::Object& dictionary, const char* key, float fallback)
{
    const foundation::Value* value = dictionary.find(key);
    if (!value)
        return fallback;
    // Unlike other keys, a resolution that is not a number falls back instead of throwing;
    // booleans still give 1 or 0.
    if (value->isBoolean())
        return value->asBoolean() ? 1.0f : 0.0f;
    if (!value->isNumber())
        return fallback;
    double d = value->asNumber();
    float f = static_cast<float>(d);
    // NaN compares unequal and so takes the default.
    return static_cast<double>(f) == d ? f : fallback;
}

}

float uniformFloat(const foundation::Value* value)
{
    // A value that is present but neither a number nor a boolean throws instead of becoming 0.
    if (!value || value->isUndefined())
        return 0;
    return elementFloat(*value);
}

Uniforms parseUniforms(const foundation::Object& dictionary)
{
    auto scalar = [&](const char* key) { return uniformFloat(dictionary.find(key)); };

    // Scalars never keep their defaults, because a missing key gives 0. Spectrum elements past the
    // end of the given array keep the defaults' values.
    Uniforms record = Uniforms::defaults();
    // Order matters only for which key is examined first; every failure is the same error.
    record.varFloat1 = scalar("varFloat1");
    record.varFloat2 = scalar("varFloat2");
    record.varFloat3 = scalar("varFloat3");
    record.varCumulativeFloat1 = scalar("varCumulativeFloat1");
    record.varCumulativeFloat2 = scalar("varCumulativeFloat2");
    record.varCumulativeFloat3 = scalar("varCumulativeFloat3");
    record.intensity1 = scalar("intensity1");
    record.intensity2 = scalar("intensity2");
    record.intensity3 = scalar("intensity3");
    record.cumulativeBass = scalar("cumulativeBass");
    record.moveToMusic = scalar("moveToMusic");
    record.bass = scalar("bass");

    if (const foundation::Value* spectrum = dictionary.find("spectrum"); spectrum && spectrum->isArray()) {
        const auto& array = spectrum->asArray();
        for (size_t i = 0; i < FixedArray64<float>::size() && i < array.size(); ++i)
            record.spectrum[i] = elementFloat(array[i]);
    }

    record.color1 = color(dictionary, "color1");
    record.color2 = color(dictionary, "color2");
    record.color3 = color(dictionary, "color3");

    // Zero whatever the dictionary holds; tick never copies iTime from the pending record.
    record.iTime = 0;
    record.iResolution = { resolution(dictionary, "iResolutionX", 1024.0f), resolution(dictionary, "iResolutionY", 768.0f) };
    return record;
}
