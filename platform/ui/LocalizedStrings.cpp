/*
 * Reads ".strings" text into a sorted map from key to shown text. Parser is a cursor over the
 * text: it skips white space and comments, takes single characters and reads quoted strings with
 * escapes. parse drives it one entry at a time: quoted key, '=', quoted value, ';'. At the first
 * malformed entry or unterminated comment it stops, keeps the entries read so far and prints a
 * diagnostic. main builds the bundle's table once, on first use.
 */
#include "LocalizedStrings.h"

#include "foundation/Bundle.h"
#include "foundation/Console.h"

#include <fstream>
#include <sstream>

namespace ui {

namespace {

class Parser {
public:
    // Holds only a reference, so the text must outlive the parser, as it does inside parse.
    explicit Parser(const std::string& text) : m_text(text) { }

    // Skips white space and comments; false at an unterminated comment.
    bool skip()
    {
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++m_at;
            } else if (m_text.compare(m_at, 2, "//") == 0) {
                auto end = m_text.find('\n', m_at);
                m_at = end == std::string::npos ? m_text.size() : end + 1;
            } else if (m_text.compare(m_at, 2, "/*") == 0) {
                auto end = m_text.find("*/", m_at + 2);
                if (end == std::string::npos)
                    return false;
                m_at = end + 2;
            } else {
                break;
            }
        }
        return true;
    }
    bool atEnd() const { return m_at >= m_text.size(); }
    bool take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    std::optional<std::string> quoted()
    {
        if (!take('"'))
            return std::nullopt;
        std::string out;
        while (m_at < m_text.size()) {
            char c = m_text[m_at++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the string unterminated.
            if (m_at >= m_text.size())
                break;
            char e = m_text[m_at++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            default: out += e; break; // \" \\ and anything else stand for themselves
            }
        }
        // A string without its closing quote gives no value.
        return std::nullopt;
    }
    size_t position() const { return m_at; }

private:
    const std::string& m_text;
    size_t m_at = 0;
};

}

LocalizedStrings LocalizedStrings::parse(const std::string& text, const std::string& origin)
{
    LocalizedStrings table;
    Parser p(text);
    while (p.skip() && !p.atEnd()) {
        size_t start = p.position();
        auto key = p.quoted();
        std::optional<std::string> value;
        // The chain stops at the first missing part, which leaves value empty.
        if (key && p.skip() && p.take('=') && p.skip())
            value = p.quoted();
        // A missing ';' is malformed too: `"a" = "b"` at the end of the text is reported at the
        // byte where `"a"` starts.
        if (!value || !p.skip() || !p.take(';')) {
            foundation::printDiagnostic("ui: " + origin + ": malformed entry at byte " + std::to_string(start) + "; the rest is ignored");
            return table;
        }
        // A key that appears again replaces the earlier text.
        table.m_entries[*key] = *value;
    }
    // Reached with text left only when skip met an unterminated comment.
    if (!p.atEnd())
        foundation::printDiagnostic("ui: " + origin + ": unterminated comment; the rest is ignored");
    return table;
}

LocalizedStrings LocalizedStrings::fromFile(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty table
    // and no diagnostic.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path.string());
}

const LocalizedStrings& LocalizedStrings::main()
{
    // A function-local static is initialized once, even when several threads call main at the same
    // time.
    static const LocalizedStrings table = [] {
        auto url = foundation::Bundle::main().urlForResource("Localizable", "strings");
        auto path = url ? url->filePath() : std::nullopt;
        return path ? fromFile(*path) : LocalizedStrings {};
    }();
    return table;
}

std::string LocalizedStrings::lookup(const std::string& key) const
{
    auto it = m_entries.find(key);
    // A missing key returns the key itself.
    return it == m_entries.end() ? key : it->second;
}

}
