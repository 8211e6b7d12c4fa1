#pragma once
// Reading an exported method's signature text, such as
//   "getVideoDuration: (NSURL *) param resolver:(RCTPromiseResolveBlock) resolve rejecter:(RCTPromiseRejectBlock)reject"
// into its JavaScript name and the kinds of its parameters.

#include <optional>
#include <string>
#include <vector>

namespace host {

// How the host converts one JavaScript argument for a parameter.
enum class ArgumentKind {
    String,       // "NSString *": a string, or no value for null/undefined
    URL,          // "NSURL *": the host's URL conversion of a string (a URL or a path)
    Number,       // "double", "float", "NSInteger", "int", "CGFloat", "NSTimeInterval": a number
    NumberObject, // "NSNumber *": a number, or no value for null/undefined
    Boolean,      // "BOOL", "bool": a boolean
    Value,        // "id", "NSArray *", "NSDictionary *": any value
    Resolve,      // "RCTPromiseResolveBlock"
    Reject,       // "RCTPromiseRejectBlock"
};

const char* argumentKindName(ArgumentKind kind);

struct MethodSignature {
    std::string jsName; // the text up to its first colon, white space trimmed
    std::vector<ArgumentKind> arguments;
    // The last two parameters are the resolve and reject completions.
    bool returnsPromise() const;
    // The number of arguments JavaScript passes.
    size_t jsArgumentCount() const { return arguments.size() - (returnsPromise() ? 2 : 0); }
};

// Nothing for a text without a name, with an unknown parameter type or with
// completions anywhere but at the end; `error` then says what was wrong.
std::optional<MethodSignature> parseMethodSignature(const std::string& text, std::string* error = nullptr);

}
