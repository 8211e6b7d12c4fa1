#pragma once
// The framework's own errors: they reach JavaScript with their code and
// message. Any other error a module throws or rejects with becomes the
// generic unexpected-error rejection (code "ERR_UNEXPECTED"), whose message
// is the error's localized description.

#include "foundation/Error.h"

#include <stdexcept>
#include <string>

namespace framework {

class Exception : public std::runtime_error {
public:
    Exception(std::string code, const std::string& message)
        : std::runtime_error(message)
        , m_code(std::move(code))
    {
    }
    const std::string& code() const { return m_code; }

private:
    std::string m_code;
};

inline constexpr const char* unexpectedErrorCode = "ERR_UNEXPECTED";
inline constexpr const char* invalidArgumentCode = "ERR_INVALID_ARGUMENT";

// An argument that does not convert to its parameter's type.
class ArgumentError : public Exception {
public:
    explicit ArgumentError(const std::string& message) : Exception(invalidArgumentCode, message) { }
};

// The code and message JavaScript gets for the exception in flight.
// Call from a catch block.
std::pair<std::string, std::string> describeCurrentException();

}
