/*
 * Rewrites a shader's source into text the host compiler can build, and appends C-linkage entry
 * points that call its vertex and fragment functions. The Lexer turns the source into tokens and
 * directives with byte offsets and line/column positions. checkDirective, the floating-literal
 * pass and the swizzle pass then turn what they find into Edits on the original bytes. The Scanner
 * walks the tokens with a scope stack to find entry functions, their parameters' attributes, and
 * position or colour-0 struct members. Edits are applied without moving any line, and
 * insertedColumns and generatedBlocks let toOriginal map compiler positions back to the user's
 * source.
 */
#include "gpu/ShaderSource.h"

#include "gpu/ShaderABI.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace gpu {

namespace {

enum class TokenKind { Identifier, Number, Literal, Punct };

struct Token {
    TokenKind kind;
    std::string_view text;
    size_t offset;
    SourceLocation location;
};

struct Directive {
    std::string name;
    std::string rest; // without comments and line splices
    size_t begin, end; // the directive's bytes, '#' to end of line
    SourceLocation location;
};

struct Edit {
    size_t offset;
    size_t eraseLength;
    std::string insert;
};

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Makes a single forward pass over the source. m_line and m_col are updated only by advance, so
// every character must be consumed through it for token and directive locations to stay right.
class Lexer {
public:
    explicit Lexer(std::string_view source) : m_src(source) { }

    void run()
    {
        // A '#' starts a directive only when it is the first token on its line. Spaces, comments
        // and line splices before it leave lineStart set; any token clears it.
        bool lineStart = true;
        while (m_pos < m_src.size()) {
            char c = m_src[m_pos];
            if (c == '\n') {
                advance();
                lineStart = true;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                advance();
                continue;
            }
            if (c == '\\' && peek(1) == '\n') {
                advance(2);
                continue;
            }
            if (c == '/' && peek(1) == '/') {
                skipLineComment();
                continue;
            }
            if (c == '/' && peek(1) == '*') {
                skipBlockComment();
                continue;
            }
            if (c == '#' && lineStart) {
                directive();
                continue;
            }
            lineStart = false;
            SourceLocation loc { m_line, m_col };
            size_t start = m_pos;
            if (isIdentStart(c)) {
                // String literal prefixes (u8"", L'') are not shading-language syntax; treat as identifiers.
                while (m_pos < m_src.size() && isIdentChar(m_src[m_pos]))
                    advance();
                push(TokenKind::Identifier, start, loc);
            } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
                advance();
                while (m_pos < m_src.size()) {
                    char d = m_src[m_pos];
                    char prev = m_src[m_pos - 1];
                    if (isIdentChar(d) || d == '.')
                        advance();
                    else if ((d == '+' || d == '-') && (prev == 'e' || prev == 'E' || prev == 'p' || prev == 'P'))
                        advance();
                    else if (d == '\'' && isIdentChar(peek(1)))
                        advance();
                    else
                        break;
                }
                push(TokenKind::Number, start, loc);
            } else if (c == '"' || c == '\'') {
                advance();
                while (m_pos < m_src.size() && m_src[m_pos] != c && m_src[m_pos] != '\n') {
                    if (m_src[m_pos] == '\\')
                        advance();
                    advance();
                }
                if (m_pos < m_src.size() && m_src[m_pos] == c)
                    advance();
                push(TokenKind::Literal, start, loc);
            } else {
                // Only '::' and '->' are kept as two-character tokens. Every other punctuator is a
                // single character, so '[[' arrives as two '[' tokens, which attributesIn and the
                // Scanner match pair by pair.
                if ((c == ':' && peek(1) == ':') || (c == '-' && peek(1) == '>'))
                    advance(2);
                else
                    advance();
                push(TokenKind::Punct, start, loc);
            }
        }
    }

    std::vector<Token> tokens;
    std::vector<Directive> directives;

private:
    // Returns '\0' past the end, so look-ahead tests near the end of input simply fail.
    char peek(size_t ahead) const { return m_pos + ahead < m_src.size() ? m_src[m_pos + ahead] : '\0'; }
    void advance(size_t n = 1)
    {
        for (size_t i = 0; i < n && m_pos < m_src.size(); ++i) {
            if (m_src[m_pos] == '\n') {
                ++m_line;
                m_col = 1;
            } else {
                ++m_col;
            }
            ++m_pos;
        }
    }
    void push(TokenKind kind, size_t start, SourceLocation loc)
    {
        tokens.push_back({ kind, m_src.substr(start, m_pos - start), start, loc });
    }
    // A line splice carries the comment onto the next line. The newline that ends the comment is
    // left unconsumed, so run() still sets lineStart and directive() still stops there.
    void skipLineComment()
    {
        while (m_pos < m_src.size() && m_src[m_pos] != '\n') {
            if (m_src[m_pos] == '\\' && peek(1) == '\n')
                advance();
            advance();
        }
    }
    // An unterminated comment runs to the end of input. advance stops at the end, so the closing
    // advance(2) then consumes nothing.
    void skipBlockComment()
    {
        advance(2);
        while (m_pos < m_src.size() && !(m_src[m_pos] == '*' && peek(1) == '/'))
            advance();
        advance(2);
    }
    // Collects the directive's text with splices removed, each block comment turned into one
    // space, and a line comment ending it. begin..end covers the raw bytes from '#' up to, but not
    // including, the newline, which is exactly what checkDirective's erase edit blanks.
    void directive()
    {
        Directive d;
        d.location = { m_line, m_col };
        d.begin = m_pos;
        advance();
        std::string text;
        while (m_pos < m_src.size() && m_src[m_pos] != '\n') {
            char c = m_src[m_pos];
            if (c == '\\' && peek(1) == '\n') {
                advance(2);
                continue;
            }
            if (c == '/' && peek(1) == '*') {
                skipBlockComment();
                text += ' ';
                continue;
            }
            if (c == '/' && peek(1) == '/') {
                skipLineComment();
                break;
            }
            text += c;
            advance();
        }
        d.end = m_pos;
        // The name is the first run of identifier characters after optional blanks, and rest is
        // what follows, trimmed at both ends. For example, "#  include <metal_stdlib> // x" gives
        // the name "include" and the rest "<metal_stdlib>".
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t nameStart = i;
        while (i < text.size() && isIdentChar(text[i]))
            ++i;
        d.name = text.substr(nameStart, i - nameStart);
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        d.rest = text.substr(i);
        while (!d.rest.empty() && std::isspace(static_cast<unsigned char>(d.rest.back())))
            d.rest.pop_back();
        directives.push_back(std::move(d));
    }

    std::string_view m_src;
    size_t m_pos = 0;
    int m_line = 1;
    int m_col = 1;
};

// A decimal literal counts as floating when it has a dot or an e/E exponent. A hex literal counts
// only with a dot or a p/P exponent, since 'e' is a hex digit there. So 0x1e is integral and 1e5
// is floating.
bool isFloatingLiteral(std::string_view t)
{
    bool hex = t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    if (hex)
        return t.find_first_of(".pP") != std::string_view::npos;
    return t.find_first_of(".eE") != std::string_view::npos;
}

// Where the suffix starts, for a floating literal.
size_t floatingSuffixStart(std::string_view t)
{
    bool hex = t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    // Walks back from the end over suffix characters and stops at the first digit, dot, sign or
    // quote. For example, "1.0h" stops at '0', returning 3 with the suffix "h", and "2.5" returns
    // 3 with an empty suffix.
    size_t i = t.size();
    while (i > 0) {
        char c = t[i - 1];
        bool isDigit = hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c));
        // In a hex literal the exponent part ('p') is decimal; 'f' there is a suffix.
        if (hex) {
            size_t p = t.find_first_of("pP");
            if (p != std::string_view::npos && i - 1 > p)
                isDigit = std::isdigit(static_cast<unsigned char>(c));
        }
        if (isDigit || c == '.' || c == '+' || c == '-' || c == '\'')
            break;
        if (!hex && (c == 'e' || c == 'E') && i - 1 > 0 && std::isdigit(static_cast<unsigned char>(t[i - 2])) && i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '+' || t[i] == '-'))
            break;
        --i;
    }
    return i;
}

struct Attribute {
    std::string name;
    std::optional<long> argument;
    SourceLocation location;
};

// Attributes inside [[ ... ]] in a token range, with the index of the "[[".
std::vector<std::pair<size_t, Attribute>> attributesIn(const std::vector<Token>& toks, size_t begin, size_t end)
{
    std::vector<std::pair<size_t, Attribute>> out;
    // For each '[' '[' pair, every identifier up to the matching ']' ']' becomes one Attribute,
    // paired with the index of the first '['. A number right after '(' becomes the argument, read
    // with strtol base 0, so 0x10 also works. For example, [[buffer(2), user(x)]] yields buffer
    // with 2 and user with no argument.
    for (size_t i = begin; i + 1 < end; ++i) {
        if (toks[i].text != "[" || toks[i + 1].text != "[")
            continue;
        size_t open = i;
        i += 2;
        while (i < end && !(toks[i].text == "]" && i + 1 < end && toks[i + 1].text == "]")) {
            if (toks[i].kind == TokenKind::Identifier) {
                Attribute a { std::string(toks[i].text), std::nullopt, toks[i].location };
                if (i + 2 < end && toks[i + 1].text == "(" && toks[i + 2].kind == TokenKind::Number) {
                    a.argument = std::strtol(std::string(toks[i + 2].text).c_str(), nullptr, 0);
                    i += 2;
                }
                // Skips the rest of this attribute, up to the next ',' or ']'. Balanced
                // parentheses are jumped over, so a comma inside an argument list does not start a
                // new attribute.
                while (i < end && toks[i].text != "," && toks[i].text != "]") {
                    if (toks[i].text == "(") {
                        int depth = 0;
                        for (; i < end; ++i) {
                            if (toks[i].text == "(")
                                ++depth;
                            else if (toks[i].text == ")" && --depth == 0)
                                break;
                        }
                    }
                    ++i;
                }
                out.push_back({ open, a });
                continue;
            }
            ++i;
        }
        ++i;
    }
    return out;
}

struct Parameter {
    std::string name;
    SourceLocation location;
    std::vector<Attribute> attributes;
};

struct FoundFunction {
    std::string name;
    std::string qualifiedName;
    FunctionType type;
    SourceLocation location;
    std::vector<Parameter> parameters;
};

struct BoundMember {
    std::string structName; // qualified
    std::string member;
    bool isPosition; // else colour 0
    SourceLocation location;
};

enum class ScopeKind { Namespace, Struct, Other };
struct Scope {
    ScopeKind kind;
    std::string name;
};

// Keeps the brace nesting as a stack of Scopes, each classified from the tokens between the last
// statement boundary and its '{'. statementStart and m_memberStart mark where the current
// declaration began; ';', '{' and '}' reset them.
class Scanner {
public:
    Scanner(const std::vector<Token>& toks, std::vector<SourceDiagnostic>& errors) : m_t(toks), m_errors(errors) { }

    void run()
    {
        size_t statementStart = 0;
        for (size_t i = 0; i < m_t.size(); ++i) {
            auto& tok = m_t[i];
            if (tok.kind == TokenKind::Identifier && (tok.text == "asm" || tok.text == "__asm" || tok.text == "__asm__")) {
                m_errors.push_back({ tok.location, "inline assembly is not supported in shaders" });
                continue;
            }
            // Entry functions are looked for only while every open scope is a namespace, so a
            // struct member or a local named vertex or fragment is not taken for one.
            bool atNamespaceScope = std::all_of(m_scopes.begin(), m_scopes.end(), [](auto& s) { return s.kind == ScopeKind::Namespace; });
            if (atNamespaceScope && tok.kind == TokenKind::Identifier && (tok.text == "vertex" || tok.text == "fragment")) {
                size_t next = function(i);
                // function() returns its starting index when the tokens do not form an entry
                // function. The token then falls through and is handled like any other.
                if (next > i) {
                    i = next;
                    statementStart = i + 1;
                    continue;
                }
            }
            if (tok.text == "{") {
                m_scopes.push_back(classify(statementStart, i));
                if (m_scopes.back().kind == ScopeKind::Struct)
                    m_memberStart = i + 1;
                statementStart = i + 1;
            } else if (tok.text == "}") {
                if (!m_scopes.empty())
                    m_scopes.pop_back();
                statementStart = i + 1;
                if (!m_scopes.empty() && m_scopes.back().kind == ScopeKind::Struct)
                    m_memberStart = i + 1;
            } else if (tok.text == ";") {
                if (!m_scopes.empty() && m_scopes.back().kind == ScopeKind::Struct)
                    member(m_memberStart, i);
                statementStart = i + 1;
                m_memberStart = i + 1;
            }
        }
    }

    std::vector<FoundFunction> functions;
    std::vector<BoundMember> members;
    // Every word in the shader's own struct members.
    std::set<std::string> memberWords;

private:
    // Joins the names of the open scopes and skips unnamed ones. For example, inside namespace a {
    // namespace b { ... } }, qualify("f") gives "a::b::f".
    std::string qualify(const std::string& name) const
    {
        std::string q;
        for (auto& s : m_scopes) {
            if (!s.name.empty())
                q += s.name + "::";
        }
        return q + name;
    }

    // A '(' or '=' before the brace marks a function body, initialiser or similar. After
    // "namespace", every identifier and '::' is collected, so namespace a::b gives "a::b". After
    // struct, class or union, the first identifier other than alignas names the scope, skipping
    // '[' ... ']' tokens.
    Scope classify(size_t begin, size_t brace) const
    {
        for (size_t i = begin; i < brace; ++i) {
            auto t = m_t[i].text;
            if (t == "(" || t == "=")
                return { ScopeKind::Other, {} };
            if (t == "namespace") {
                std::string name;
                for (size_t j = i + 1; j < brace; ++j) {
                    if (m_t[j].kind == TokenKind::Identifier)
                        name += std::string(m_t[j].text);
                    else if (m_t[j].text == "::")
                        name += "::";
                }
                return { ScopeKind::Namespace, name };
            }
            if (t == "struct" || t == "class" || t == "union") {
                for (size_t j = i + 1; j < brace; ++j) {
                    if (m_t[j].text == "[") {
                        while (j < brace && m_t[j].text != "]")
                            ++j;
                        continue;
                    }
                    if (m_t[j].kind == TokenKind::Identifier && m_t[j].text != "alignas")
                        return { ScopeKind::Struct, std::string(m_t[j].text) };
                }
                return { ScopeKind::Struct, {} };
            }
        }
        return { ScopeKind::Other, {} };
    }

    // Called at each ';' inside a struct. Every identifier of the declaration, including type and
    // attribute names, joins memberWords, which the swizzle pass leaves alone. Only position and
    // color(0) produce a BoundMember, named by the identifier just before '[['. For example,
    // float4 pos [[position]]; binds pos.
    void member(size_t begin, size_t end)
    {
        for (size_t i = begin; i < end; ++i) {
            if (m_t[i].kind == TokenKind::Identifier)
                memberWords.insert(std::string(m_t[i].text));
        }
        for (auto& [open, attr] : attributesIn(m_t, begin, end)) {
            bool position = attr.name == "position";
            bool color = attr.name == "color" && attr.argument.value_or(-1) == 0;
            if (!position && !color)
                continue;
            // Needs an identifier right before '[[' and a named innermost struct, because the
            // generated accessors must spell out the struct's name.
            if (open == 0 || m_t[open - 1].kind != TokenKind::Identifier || m_scopes.back().name.empty())
                continue;
            // The struct's qualified name: the enclosing scopes' names.
            std::string name;
            for (auto& s : m_scopes) {
                if (!s.name.empty())
                    name += (name.empty() ? "" : "::") + s.name;
            }
            members.push_back({ name, std::string(m_t[open - 1].text), position, m_t[open - 1].location });
        }
    }

    // A function qualified `vertex` or `fragment` starting at `q`; returns the
    // index of its opening brace (definition) or semicolon, or `q` if this
    // is not a function.
    size_t function(size_t q)
    {
        size_t i = q + 1;
        int angle = 0;
        size_t nameIndex = 0;
        // The name is the identifier before the first '(' outside template angle brackets, with
        // [[...]] attributes skipped. Reaching ';', '{', '}' or '=' first means this is not a
        // function. For example, vertex VOut main0(...) gives main0.
        for (; i < m_t.size(); ++i) {
            auto t = m_t[i].text;
            if (t == "[" && i + 1 < m_t.size() && m_t[i + 1].text == "[") {
                while (i + 1 < m_t.size() && !(m_t[i].text == "]" && m_t[i + 1].text == "]"))
                    ++i;
                ++i;
                continue;
            }
            if (t == "<")
                ++angle;
            else if (t == ">")
                --angle;
            else if (t == "(" && angle <= 0) {
                if (i > 0 && m_t[i - 1].kind == TokenKind::Identifier)
                    nameIndex = i - 1;
                break;
            } else if (t == ";" || t == "{" || t == "}" || t == "=")
                return q;
        }
        if (nameIndex == 0 || i >= m_t.size())
            return q;
        size_t open = i;
        int depth = 0;
        size_t close = open;
        // Finds the ')' that closes the parameter list, counting all three bracket kinds together
        // as one depth.
        for (; close < m_t.size(); ++close) {
            auto t = m_t[close].text;
            if (t == "(" || t == "[" || t == "{")
                ++depth;
            else if ((t == ")" || t == "]" || t == "}") && --depth == 0)
                break;
        }
        if (close >= m_t.size())
            return q;
        size_t after = close + 1;
        // Skips attributes after the parameter list. A ';' then means a declaration, and its index
        // is returned without recording a function; anything other than '{' gives up.
        while (after + 1 < m_t.size() && m_t[after].text == "[" && m_t[after + 1].text == "[") {
            while (after + 1 < m_t.size() && !(m_t[after].text == "]" && m_t[after + 1].text == "]"))
                ++after;
            after += 2;
        }
        if (after >= m_t.size() || m_t[after].text != "{")
            return after < m_t.size() && m_t[after].text == ";" ? after : q;

        FoundFunction f;
        f.name = std::string(m_t[nameIndex].text);
        f.qualifiedName = qualify(f.name);
        f.type = m_t[q].text == "vertex" ? FunctionType::Vertex : FunctionType::Fragment;
        f.location = m_t[nameIndex].location;
        // Split the parameters at top-level commas.
        size_t start = open + 1;
        int d = 0;
        // '<' and '>' count as brackets here, so a comma inside template arguments stays within
        // its parameter. An empty list or a lone void yields no parameters.
        for (size_t j = open + 1; j <= close; ++j) {
            auto t = m_t[j].text;
            if (t == "(" || t == "[" || t == "{" || t == "<")
                ++d;
            else if (t == ")" || t == "]" || t == "}" || t == ">")
                --d;
            if ((t == "," && d == 0) || j == close) {
                if (j > start && !(j == start + 1 && m_t[start].text == "void"))
                    f.parameters.push_back(parameter(start, j));
                start = j + 1;
            }
        }
        functions.push_back(std::move(f));
        // The body is scanned like any other block.
        m_scopes.push_back({ ScopeKind::Other, {} });
        // Returns the index of the '{', so run() resumes after it without pushing a second scope
        // for the same brace.
        return after;
    }

    // The name is the last identifier before the first attribute, so device const float4* v
    // [[buffer(0)]] gives v. Without attributes, it is the last identifier of the whole parameter.
    Parameter parameter(size_t begin, size_t end) const
    {
        Parameter p;
        p.location = m_t[begin].location;
        auto attrs = attributesIn(m_t, begin, end);
        size_t nameEnd = attrs.empty() ? end : attrs.front().first;
        for (size_t i = begin; i < nameEnd; ++i) {
            if (m_t[i].kind == TokenKind::Identifier) {
                p.name = std::string(m_t[i].text);
                p.location = m_t[i].location;
            }
        }
        for (auto& [open, a] : attrs)
            p.attributes.push_back(a);
        return p;
    }

    const std::vector<Token>& m_t;
    std::vector<SourceDiagnostic>& m_errors;
    std::vector<Scope> m_scopes;
    size_t m_memberStart = 0;
};

// The empty name admits the null directive, a '#' alone on its line. include is absent because
// checkDirective handles it before consulting this list.
const char* allowedDirectives[] = { "", "define", "undef", "if", "ifdef", "ifndef", "elif", "else", "endif", "error", "warning", "pragma", "line" };

// Requires "metal_" followed by at least one lower-case letter, digit or underscore. So
// metal_stdlib passes, while "metal_" alone or a name with capitals does not.
bool isMetalHeader(std::string_view name)
{
    if (name.substr(0, 6) != "metal_" || name.size() == 6)
        return false;
    return std::all_of(name.begin() + 6, name.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'; });
}

// An include of a metal_ system header is erased; any other include becomes a "file not found"
// error or a syntax error. Any name not in allowedDirectives is an invalid directive.
void checkDirective(const Directive& d, std::vector<Edit>& edits, std::vector<SourceDiagnostic>& errors)
{
    if (d.name == "include") {
        const std::string& r = d.rest;
        if (r.size() >= 2 && r.front() == '<' && r.back() == '>' && isMetalHeader(std::string_view(r).substr(1, r.size() - 2))) {
            // Our header is precompiled and included ahead of the source.
            edits.push_back({ d.begin, d.end - d.begin, {} });
            return;
        }
        if (r.size() >= 2 && ((r.front() == '<' && r.back() == '>') || (r.front() == '"' && r.back() == '"')))
            errors.push_back({ d.location, "'" + r.substr(1, r.size() - 2) + "' file not found" });
        else
            errors.push_back({ d.location, "#include expects \"FILENAME\" or <FILENAME>" });
        return;
    }
    for (auto allowed : allowedDirectives) {
        if (d.name == allowed)
            return;
    }
    errors.push_back({ d.location, "invalid preprocessing directive" });
}

// Builds the argument expression for the parameter at position index, where __P::at<index> refers
// to that parameter through __tsv::params. The first attribute it recognises decides the result. A
// fragment buffer also appends a declaration to hoisted, and stage_in appends to prologue;
// prepareShaderSource puts hoisted before the pixel loop and prologue inside it.
std::string binding(const Parameter& p, size_t index, FunctionType type, const std::string& function, std::string& hoisted, std::string& prologue, std::vector<SourceDiagnostic>& errors)
{
    std::string k = std::to_string(index);
    std::string at = "__P::at<" + k + ">";
    for (auto& a : p.attributes) {
        // A buffer index outside 0 to abi::maxBuffers - 1 is not taken and falls through. Unless
        // another attribute binds the parameter, it ends with an unsupported-binding error.
        if (a.name == "buffer" && a.argument && *a.argument >= 0 && *a.argument < abi::maxBuffers) {
            std::string slot = "__b[" + std::to_string(*a.argument) + "]";
            if (type == FunctionType::Vertex)
                return "__tsv::buffer<" + at + ">(" + slot + ")";
            // A copy made once per span: the pixel loop then reads nothing
            // that its stores could change, and can run across vector lanes.
            hoisted += "    __tsv::hoisted<" + at + "> __k" + k + " = __tsv::hoist<" + at + ">(" + slot + ");\n";
            return "__k" + k;
        }
        if (type == FunctionType::Fragment) {
            if (a.name == "stage_in") {
                // stage_in is built per pixel from __pos, and then its position is set through
                // __tsv_set_position. That call does nothing unless the struct has a [[position]]
                // member with a generated overload.
                prologue += "        auto __a" + k + " = __tsv::stage_in<" + at + ">(__pos);\n        __tsv_set_position(__a" + k + ", __pos);\n";
                return "__a" + k;
            }
            if (a.name == "position")
                return "__tsv::position_value<__tsv::plain<" + at + ">>(__pos)";
            // Fixed values are used here: every fragment is front facing, with sample 0 and all
            // samples covered. Vertex instance and base values are 0.
            if (a.name == "front_facing")
                return "true";
            if (a.name == "sample_id")
                return "0u";
            if (a.name == "sample_mask")
                return "0xffffffffu";
        } else {
            if (a.name == "vertex_id")
                return "__vid";
            if (a.name == "instance_id" || a.name == "base_vertex" || a.name == "base_instance")
                return "0u";
        }
    }
    // A parameter with no usable attribute is reported and replaced by "0", so generation goes on
    // and all such errors are collected in one pass.
    std::string what = type == FunctionType::Fragment ? "fragment" : "vertex";
    if (p.attributes.empty())
        errors.push_back({ p.location, "parameter '" + p.name + "' of " + what + " function '" + function + "' needs a binding attribute" });
    else
        errors.push_back({ p.attributes.front().location, "unsupported binding '" + p.attributes.front().name + "' for parameter '" + p.name + "' of " + what + " function '" + function + "'" });
    return "0";
}

// Gives the line that the next appended text starts on. For example, text holding three '\n' gives
// 4.
int countLines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

} // namespace

PreparedShader prepareShaderSource(std::string_view source, bool withProbes)
{
    PreparedShader out;
    Lexer lexer(source);
    lexer.run();

    // Edits from three passes are collected and applied together afterwards, so every offset
    // refers to the untouched source.
    std::vector<Edit> edits;
    for (auto& d : lexer.directives)
        checkDirective(d, edits, out.errors);

    // A floating literal without a suffix gets 'f' appended, and a half suffix h or H is replaced
    // by 'f'. So 1.5 becomes 1.5f and 2.0h becomes 2.0f, while 1.5f and integers are left as they
    // are.
    for (auto& tok : lexer.tokens) {
        if (tok.kind != TokenKind::Number || !isFloatingLiteral(tok.text))
            continue;
        size_t suffix = floatingSuffixStart(tok.text);
        std::string_view s = tok.text.substr(suffix);
        if (s.empty())
            edits.push_back({ tok.offset + tok.text.size(), 0, "f" });
        else if (s == "h" || s == "H")
            edits.push_back({ tok.offset + suffix, 1, "f" });
    }

    Scanner scanner(lexer.tokens, out.errors);
    scanner.run();

    // Colour swizzles of two or more components (.rgb) become their x, y, z,
    // w spelling, letter for letter, unless a struct of the shader has a
    // member of that name.
    auto& toks = lexer.tokens;
    // Only names of two to four letters, all from r, g, b and a, are changed. The replacement has
    // the same length at the same offset, so .rg becomes .xy and no column moves.
    for (size_t i = 0; i + 1 < toks.size(); ++i) {
        if (toks[i].kind != TokenKind::Punct || (toks[i].text != "." && toks[i].text != "->"))
            continue;
        auto name = toks[i + 1].text;
        if (toks[i + 1].kind != TokenKind::Identifier || name.size() < 2 || name.size() > 4)
            continue;
        if (name.find_first_not_of("rgba") != std::string_view::npos || scanner.memberWords.count(std::string(name)))
            continue;
        std::string spelt;
        for (char c : name)
            spelt += c == 'r' ? 'x' : c == 'g' ? 'y' : c == 'b' ? 'z' : 'w';
        edits.push_back({ toks[i + 1].offset, name.size(), spelt });
    }

    // Apply the edits, keeping line structure: erased text becomes blanks.
    std::sort(edits.begin(), edits.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
    out.originalLineCount = static_cast<int>(std::count(source.begin(), source.end(), '\n')) + 1;
    // One list per original line, holding the columns where extra characters were inserted;
    // toOriginal reads it.
    out.insertedColumns.assign(static_cast<size_t>(out.originalLineCount), {});
    std::string& text = out.text;
    text.reserve(source.size() + edits.size() + 4096);
    int line = 1, col = 1;
    size_t pos = 0;
    auto copyUpTo = [&](size_t end) {
        for (; pos < end; ++pos) {
            text += source[pos];
            if (source[pos] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
    };
    for (auto& e : edits) {
        copyUpTo(e.offset);
        // Erased bytes become spaces and erased newlines stay newlines, so a directive continued
        // over several lines keeps the line count.
        for (size_t i = 0; i < e.eraseLength; ++i, ++pos) {
            text += source[pos] == '\n' ? '\n' : ' ';
            if (source[pos] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        size_t kept = std::min(e.eraseLength, e.insert.size());
        // A replaced character keeps its column; only extra characters shift.
        for (size_t i = 0; i < kept; ++i)
            text[text.size() - e.eraseLength + i] = e.insert[i];
        // Each extra character is recorded at the column it lands in. For example, appending f to
        // a 1.5 ending at column 8 records 9 for that line, and the rest of the line then sits one
        // column further right.
        for (size_t i = kept; i < e.insert.size(); ++i) {
            out.insertedColumns[static_cast<size_t>(line - 1)].push_back(col);
            text += e.insert[i];
            ++col;
        }
    }
    copyUpTo(source.size());

    // Generated entry points.
    auto block = [&](SourceLocation at) { out.generatedBlocks.push_back({ countLines(text), at }); };
    text += "\n";
    block({ 1, 1 });
    // These are the fallbacks: a plain float4 passes through, and the template __tsv_set_position
    // does nothing. For the shader's own structs, the non-template overloads generated below match
    // exactly and are chosen instead.
    text += "template<typename T> __TSV_INL void __tsv_set_position(T&, float4) { }\n"
            "__TSV_INL float4 __tsv_position_of(float4 p) { return p; }\n"
            "__TSV_INL float4 __tsv_color_of(float4 c) { return c; }\n";
    for (auto& m : scanner.members) {
        block(m.location);
        if (m.isPosition)
            text += "__TSV_INL void __tsv_set_position(" + m.structName + "& s, float4 p) { s." + m.member + " = p; }\n"
                    "__TSV_INL float4 __tsv_position_of(const " + m.structName + "& s) { return s." + m.member + "; }\n";
        else
            text += "__TSV_INL float4 __tsv_color_of(const " + m.structName + "& s) { return float4(s." + m.member + "); }\n";
    }
    // Only the first function of each name gets an entry, because the symbol is built from the
    // unqualified name. A later one of the same name, in another namespace, is skipped.
    std::vector<std::string> seen;
    for (auto& f : scanner.functions) {
        if (std::find(seen.begin(), seen.end(), f.name) != seen.end())
            continue;
        seen.push_back(f.name);
        std::string hoisted, prologue, args;
        for (size_t i = 0; i < f.parameters.size(); ++i)
            args += (i ? ", " : "") + binding(f.parameters[i], i, f.type, f.name, hoisted, prologue, out.errors);
        block(f.location);
        if (f.type == FunctionType::Fragment) {
            // The span's set-up and the pixel loop's head, shared by the
            // entry and its test probe.
            const std::string spanValues =
                    "    const float __py = float(__s->y) + 0.5f;\n"
                    "    const int __x0 = __s->x0;\n"
                    "    const int __n = __s->x1 - __s->x0;\n"
                    "    const float __z0 = __s->z0, __dz = __s->dzdx;\n"
                + hoisted +
                    "    for (int __i = 0; __i < __n; ++__i) {\n"
                    "        const float4 __pos(float(__x0 + __i) + 0.5f, __py, __z0 + __dz * float(__i), 1.0f);\n"
                + prologue;
            // Shades one span: pixel i sits at x0 + i + 0.5 on row y + 0.5, with depth z0 + dzdx *
            // i. For example, x0 = 10 and x1 = 13 shade three pixels centred at 10.5, 11.5 and
            // 12.5, writing packed colours to __out. The (void) casts keep unused values from
            // raising warnings.
            text += "extern \"C\" __attribute__((visibility(\"default\"), flatten)) void " + std::string(abi::fragmentSymbolPrefix) + f.name + "(const __tsv::Span* __s) {\n"
                    "    using __P = __tsv::params<decltype(&" + f.qualifiedName + ")>;\n"
                    "    const void* const* __b = __s->buffers;\n"
                    "    unsigned* __restrict __out = __s->out;\n"
                + spanValues +
                    "        __out[__i] = __tsv::pack(__tsv_color_of(" + f.qualifiedName + "(" + args + ")));\n"
                    "    }\n"
                    "    (void)__b; (void)__py; (void)__x0; (void)__z0; (void)__dz;\n"
                    "}\n";
            // The probe repeats the same loop but writes the unpacked colour as four floats per
            // pixel, so __probe needs 4 * n floats.
            if (withProbes)
                text += "extern \"C\" __attribute__((visibility(\"default\"))) void __tsv_probe_" + f.name + "(const __tsv::Span* __s, float* __probe) {\n"
                        "    using __P = __tsv::params<decltype(&" + f.qualifiedName + ")>;\n"
                        "    const void* const* __b = __s->buffers;\n"
                    + spanValues +
                        "        const float4 __c = __tsv_color_of(" + f.qualifiedName + "(" + args + "));\n"
                        "        __probe[4 * __i] = __c.x; __probe[4 * __i + 1] = __c.y; __probe[4 * __i + 2] = __c.z; __probe[4 * __i + 3] = __c.w;\n"
                        "    }\n"
                        "    (void)__b; (void)__py; (void)__x0; (void)__z0; (void)__dz;\n"
                        "}\n";
        } else {
            // Called once per vertex with its index. It writes the four position components
            // returned through __tsv_position_of.
            text += "extern \"C\" __attribute__((visibility(\"default\"))) void " + std::string(abi::vertexSymbolPrefix) + f.name + "(unsigned __vid, const void* const* __b, float* __position) {\n"
                    "    using __P = __tsv::params<decltype(&" + f.qualifiedName + ")>;\n"
                    "    const float4 __p = __tsv_position_of(" + f.qualifiedName + "(" + args + "));\n"
                    "    __position[0] = __p.x; __position[1] = __p.y; __position[2] = __p.z; __position[3] = __p.w;\n"
                    "    (void)__vid; (void)__b;\n"
                    "}\n";
        }
        out.entries.push_back({ f.name, f.type, f.location });
    }
    return out;
}

SourceLocation PreparedShader::toOriginal(SourceLocation location) const
{
    if (location.line <= 0)
        return location;
    // A line past the user's source lies in generated code. It maps to the location of the last
    // block that starts at or before it; generatedBlocks is in ascending order because blocks are
    // appended as the text grows.
    if (location.line > originalLineCount) {
        SourceLocation at { 0, 0 };
        for (auto& [firstLine, target] : generatedBlocks) {
            if (firstLine <= location.line)
                at = target;
        }
        return at;
    }
    // Subtracts one for each inserted character left of the column. For example, with insertions
    // recorded at 9 and 20, column 25 maps to 23 and column 9 stays 9.
    int shift = 0;
    for (int c : insertedColumns[static_cast<size_t>(location.line - 1)]) {
        if (c < location.column)
            ++shift;
    }
    return { location.line, location.column - shift };
}

std::string formatDiagnostic(std::string_view source, SourceLocation location, std::string_view kind, std::string_view message)
{
    // Produces "program_source:line:col: kind: message", followed by the source line and a caret.
    // A location without a line gives the header without any position.
    std::string out = "program_source";
    if (location.line <= 0)
        return out + ": " + std::string(kind) + ": " + std::string(message);
    out += ":" + std::to_string(location.line) + ":" + std::to_string(location.column) + ": " + std::string(kind) + ": " + std::string(message);
    // The line itself and a caret under the column; tabs are kept so the caret lines up.
    size_t begin = 0;
    // Finds the line's start by skipping line - 1 newlines. A line beyond the source leaves begin
    // at npos, and the header is returned alone.
    for (int l = 1; l < location.line && begin != std::string_view::npos; ++l) {
        begin = source.find('\n', begin);
        if (begin != std::string_view::npos)
            ++begin;
    }
    if (begin == std::string_view::npos || begin > source.size())
        return out;
    size_t end = source.find('\n', begin);
    std::string_view text = source.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    out += "\n" + std::string(text) + "\n";
    // The caret is capped at the line's length, so a column past the end puts the caret just after
    // the text.
    for (int i = 1; i < location.column && static_cast<size_t>(i - 1) < text.size(); ++i)
        out += text[static_cast<size_t>(i - 1)] == '\t' ? '\t' : ' ';
    out += "^";
    return out;
}

}
