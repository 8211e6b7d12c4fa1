#pragma once
// URLs parsed as RFC 3986 URI references (liburiparser). Immutable values.

#include <optional>
#include <string>

namespace foundation {

class URL {
public:
    // A valid URI reference, or nothing. The empty string and text with spaces
    // or other characters that a URI may not hold give nothing.
    static std::optional<URL> parse(const std::string& text);
    // A file URL for an absolute path (a relative one is made absolute against
    // the current directory). Characters that a URL may not hold are escaped.
    static URL fileURL(const std::string& path, bool isDirectory = false);

    // The host's conversion of a string argument: a string that parses as a URL
    // with a scheme is that URL; any other is a file path (percent escapes
    // removed, a leading tilde expanded, a relative path resolved in
    // `resourceDirectory`) made into a file URL.
    static std::optional<URL> fromHostArgument(const std::string& text, const std::string& resourceDirectory);

    const std::string& absoluteString() const { return m_text; }
    const std::string& scheme() const { return m_scheme; } // lower-case; empty for a relative reference
    const std::string& host() const { return m_host; }
    // The path, percent escapes removed.
    std::string path() const;
    // The local file a file URL names, for opening: its path when the URL has
    // no host (or "localhost"), the path is absolute and it holds no NUL
    // (spelt %00, it would end the path early: "/a.wav%00.jpg" is no
    // "/a.wav"). Nothing otherwise, also for "file:a.wav", whose relative path
    // would resolve against the working directory.
    std::optional<std::string> filePath() const;
    bool isFileURL() const { return m_scheme == "file"; }
    // The last non-empty path segment, percent escapes removed.
    std::string lastPathComponent() const;
    std::string pathExtension() const;

    URL appendingPathComponent(const std::string& component) const;
    URL appendingPathExtension(const std::string& extension) const;

    bool operator==(const URL& other) const { return m_text == other.m_text; }

private:
    URL() = default;
    std::string m_text;
    std::string m_scheme;
    std::string m_host;
    std::string m_rawPath;
    std::string m_suffix; // query and fragment, with their leading ? and #
};

std::string percentDecode(const std::string& text);
std::string percentEncodePath(const std::string& path);

}
