#pragma once
// Converting the dictionary that "updateUniforms" receives into a uniform
// record. Every key is optional; a missing key takes its default, never the
// value of an earlier update. Any thread (pure functions).

#include "Uniforms.h"

#include "foundation/Value.h"

#include <exception>
#include <string>

// A value that is not a number where the record needs one. The error says
// neither which key failed nor what it held: `inputType` names the type the
// dictionary lookup gives for every value.
class UniformTypeError : public std::exception {
public:
    enum class Case { invalidFloat, invalidInt, invalidBool };

    UniformTypeError(Case which, std::string inputType);

    Case which() const { return m_case; }
    const std::string& inputType() const { return m_inputType; }
    // The case name, then the recorded type: "invalidFloat(inputType: Optional<Value>)".
    const std::string& description() const { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    Case m_case;
    std::string m_inputType;
    std::string m_description;
};

// The name of the lookup result type that every failure records.
inline constexpr const char* uniformLookupTypeName = "Optional<Value>";

// One looked-up value (null pointer: the key is missing) as a 32-bit float:
// missing gives 0, a number its nearest float, true 1 and false 0. An
// undefined value counts as missing. Anything else throws UniformTypeError
// (invalidFloat).
float uniformFloat(const foundation::Value* value);

// The whole record from one dictionary. Throws UniformTypeError on the first
// scalar key, spectrum element (0 to 63) or colour component (0 to 2) that is
// not a number. "iTime" is ignored (always 0); a resolution component that a
// float does not hold exactly takes its default.
Uniforms parseUniforms(const foundation::Object& dictionary);
