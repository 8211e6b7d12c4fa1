#pragma once
// A failure of the script itself: a syntax error, an exception that nothing
// caught, or a rejected promise that nothing handled.

#include <string>

namespace host {

struct ScriptError {
    enum class Kind { SyntaxError, UncaughtException, UnhandledRejection };
    Kind kind { Kind::UncaughtException };
    std::string message; // String(error), e.g. "TypeError: x is not a function"
    std::string file;    // empty when the thrown value carries no location
    int line { 0 };
    int column { 0 };
    std::string stack;   // one frame per line, innermost first; may be empty

    // The multi-line text written for it: kind, message, file:line:column, stack.
    std::string report() const;
};

}
