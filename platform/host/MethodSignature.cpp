/*
 * Parses an exported method's signature text into a MethodSignature. The JavaScript name is the
 * trimmed text before the first colon. Each parenthesised type is stripped of qualifiers and
 * spaces, then looked up in a fixed table of argument kinds. A final pass rejects resolve or
 * reject completions placed anywhere but as the last two parameters, in that order. Any failure
 * gives nothing, with a message in `error` when one is passed.
 */
#include "MethodSignature.h"

#include <map>
#include <sstream>

namespace host {

const char* argumentKindName(ArgumentKind kind)
{
    switch (kind) {
    case ArgumentKind::String:
        return "string";
    case ArgumentKind::URL:
        return "URL";
    case ArgumentKind::Number:
        return "number";
    case ArgumentKind::NumberObject:
        return "number or null";
    case ArgumentKind::Boolean:
        return "boolean";
    case ArgumentKind::Value:
        return "value";
    case ArgumentKind::Resolve:
        return "resolve block";
    case ArgumentKind::Reject:
        return "reject block";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

bool MethodSignature::returnsPromise() const
{
    size_t n = arguments.size();
    // For example, (URL, Resolve, Reject) gives true, while (Resolve) alone or (Reject, Resolve)
    // gives false.
    return n >= 2 && arguments[n - 2] == ArgumentKind::Resolve && arguments[n - 1] == ArgumentKind::Reject;
}

static std::string trim(const std::string& text)
{
    auto begin = text.find_first_not_of(" \t\r\n");
    // A text made only of white space trims to "".
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// "nullable NSString *" -> "NSString*"
static std::string normalizeType(const std::string& text)
{
    // Words are concatenated without spaces after the qualifiers are dropped. So "NSString *"
    // becomes "NSString*", but "unsigned int" becomes "unsignedint", which the table does not
    // hold.
    static const char* qualifiers[] = { "nullable", "nonnull", "_Nullable", "_Nonnull", "__nullable", "__nonnull", "const" };
    std::istringstream words(text);
    std::string result;
    for (std::string word; words >> word;) {
        bool qualifier = false;
        for (auto* q : qualifiers)
            qualifier = qualifier || word == q;
        if (!qualifier)
            result += word;
    }
    return result;
}

std::optional<MethodSignature> parseMethodSignature(const std::string& text, std::string* error)
{
    auto failure = [&](const std::string& message) -> std::optional<MethodSignature> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    static const std::map<std::string, ArgumentKind> kinds = {
        { "NSString*", ArgumentKind::String },
        { "NSURL*", ArgumentKind::URL },
        { "double", ArgumentKind::Number },
        { "float", ArgumentKind::Number },
        { "CGFloat", ArgumentKind::Number },
        { "NSInteger", ArgumentKind::Number },
        { "NSUInteger", ArgumentKind::Number },
        { "int", ArgumentKind::Number },
        { "NSTimeInterval", ArgumentKind::Number },
        { "NSNumber*", ArgumentKind::NumberObject },
        { "BOOL", ArgumentKind::Boolean },
        { "bool", ArgumentKind::Boolean },
        { "id", ArgumentKind::Value },
        { "NSArray*", ArgumentKind::Value },
        { "NSDictionary*", ArgumentKind::Value },
        { "RCTPromiseResolveBlock", ArgumentKind::Resolve },
        { "RCTPromiseRejectBlock", ArgumentKind::Reject },
    };

    MethodSignature signature;
    // With no colon, find gives npos and the whole text becomes the name. For example, "reload"
    // names a method with no parameters.
    signature.jsName = trim(text.substr(0, text.find(':')));
    if (signature.jsName.empty())
        return failure("no method name in \"" + text + "\"");
    // Setting open to close makes the next search start after the closing parenthesis. Any text
    // outside parentheses, such as parameter names, is skipped.
    for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
        size_t close = text.find(')', open);
        if (close == std::string::npos)
            return failure("unbalanced parenthesis in \"" + text + "\"");
        std::string type = normalizeType(text.substr(open + 1, close - open - 1));
        auto kind = kinds.find(type);
        if (kind == kinds.end())
            return failure("unsupported parameter type \"" + trim(text.substr(open + 1, close - open - 1)) + "\" in \"" + text + "\"");
        signature.arguments.push_back(kind->second);
        open = close;
    }
    // For example, (String, Resolve, Reject) passes; (Resolve, String) fails because
    // returnsPromise is false; and (Resolve, Reject, Resolve, Reject) fails at index 0, which is
    // not one of the last two.
    for (size_t i = 0; i < signature.arguments.size(); ++i) {
        auto kind = signature.arguments[i];
        bool completion = kind == ArgumentKind::Resolve || kind == ArgumentKind::Reject;
        bool atEnd = signature.returnsPromise() && i + 2 >= signature.arguments.size();
        if (completion && !atEnd)
            return failure("promise completions must be the last two parameters, resolve then reject, in \"" + text + "\"");
    }
    return signature;
}

}
