/*
 * Builds the printed text of a ScriptError: a prefix by kind, the message, an indented
 * file:line[:column] line when a file is known, then each non-empty stack frame.
 */
#include "ScriptError.h"

#include <sstream>

namespace host {

std::string ScriptError::report() const
{
    std::ostringstream out;
    switch (kind) {
    case Kind::SyntaxError:
        // rfind at position 0 tests for a prefix, so a message already starting with SyntaxError
        // is not given a second one.
        if (message.rfind("SyntaxError", 0) != 0)
            out << "SyntaxError: ";
        break;
    case Kind::UncaughtException:
        out << "Uncaught exception: ";
        break;
    case Kind::UnhandledRejection:
        out << "Unhandled promise rejection: ";
        break;
    }
    out << message;
    if (!file.empty()) {
        out << "\n    at " << file << ':' << line;
        if (column > 0)
            out << ':' << column;
    }
    std::istringstream frames(stack);
    for (std::string frame; std::getline(frames, frame);) {
        if (!frame.empty())
            out << "\n    " << frame;
    }
    return out.str();
}

}
