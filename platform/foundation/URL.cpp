/*
 * Parses URLs with uriparser only to check them and to take the lower-cased scheme and the host.
 * The raw path and the query-and-fragment suffix are then cut from the text by hand. Every derived
 * URL is built as text and parsed again, so each one keeps its own text. Paths go in through
 * percentEncodePath and come out through percentDecode.
 */
#include "URL.h"

#include <uriparser/Uri.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace foundation {

static int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the '%'. A '%' without two hex digits after it, as
        // in "%zz", is kept as written.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string percentEncodePath(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        // These characters are copied as they are, '/' included, so a slash in a component adds
        // path segments. Everything else is escaped byte by byte, for example a space becomes
        // "%20" and '%' becomes "%25".
        bool keep = std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$'
            || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '='
            || c == ':' || c == '@';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<URL> URL::parse(const std::string& text)
{
    // Text holding a NUL is refused before uriparser sees it.
    if (text.empty() || text.find('\0') != std::string::npos)
        return std::nullopt;
    UriUriA uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPos) != URI_SUCCESS)
        return std::nullopt;

    URL url;
    url.m_text = text;
    size_t pathStart = 0;
    if (uri.scheme.first) {
        for (const char* p = uri.scheme.first; p != uri.scheme.afterLast; ++p)
            url.m_scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        // pathStart goes just past the scheme's colon; for "https:..." it is 6.
        pathStart = static_cast<size_t>(uri.scheme.afterLast - text.data()) + 1;
    }
    if (uri.hostText.first)
        url.m_host.assign(uri.hostText.first, uri.hostText.afterLast);
    // The host has already been copied, so uriparser's members can be freed here.
    uriFreeUriMembersA(&uri);

    if (text.compare(pathStart, 2, "//") == 0) {
        size_t end = text.find_first_of("/?#", pathStart + 2);
        pathStart = end == std::string::npos ? text.size() : end;
    }
    size_t pathEnd = text.find_first_of("?#", pathStart);
    if (pathEnd == std::string::npos)
        pathEnd = text.size();
    url.m_rawPath = text.substr(pathStart, pathEnd - pathStart);
    url.m_suffix = text.substr(pathEnd);
    return url;
}

URL URL::fileURL(const std::string& path, bool isDirectory)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/')
        absolute = (std::filesystem::current_path() / path).string();
    if (isDirectory && absolute.back() != '/')
        absolute += '/';
    auto url = parse("file://" + percentEncodePath(absolute));
    return *url;
}

std::optional<URL> URL::fromHostArgument(const std::string& text, const std::string& resourceDirectory)
{
    // Text that parses but has no scheme, such as "/tmp/v%20w.mp4", is treated as a path below.
    if (auto url = parse(text); url && !url->scheme().empty())
        return url;
    if (text.empty())
        return std::nullopt;
    std::string path = percentDecode(text);
    // Only "~" alone or "~/..." are expanded, never "~name". A missing HOME expands to nothing.
    if (path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
        const char* home = std::getenv("HOME");
        path = std::string(home ? home : "") + path.substr(1);
    }
    // path is not empty here, because decoding nonempty text never gives an empty result.
    if (path[0] != '/')
        path = (std::filesystem::path(resourceDirectory) / path).string();
    return fileURL(path);
}

std::string URL::path() const
{
    return percentDecode(m_rawPath);
}

std::optional<std::string> URL::filePath() const
{
    if (!isFileURL() || !(m_host.empty() || m_host == "localhost"))
        return std::nullopt;
    std::string p = path();
    if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos)
        return std::nullopt;
    return p;
}

std::string URL::lastPathComponent() const
{
    std::string p = path();
    // Trailing slashes are dropped first, so "/a/dir//" gives "dir", while "/" stays "/" and an
    // empty path gives "".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p == "/")
        return "/";
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string URL::pathExtension() const
{
    std::string last = lastPathComponent();
    auto dot = last.rfind('.');
    // A leading dot is not an extension: ".profile" gives "", while "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0)
        return "";
    return last.substr(dot + 1);
}

URL URL::appendingPathComponent(const std::string& component) const
{
    std::string raw = m_rawPath;
    if (raw.empty() || raw.back() != '/')
        raw += '/';
    raw += percentEncodePath(component);
    std::string prefix = m_text.substr(0, m_text.size() - m_suffix.size() - m_rawPath.size());
    return *parse(prefix + raw + m_suffix);
}

URL URL::appendingPathExtension(const std::string& extension) const
{
    std::string raw = m_rawPath;
    // A trailing slash is kept after the extension, so "/dir/" becomes "/dir.png/". A lone "/"
    // becomes "/.png".
    bool trailingSlash = raw.size() > 1 && raw.back() == '/';
    if (trailingSlash)
        raw.pop_back();
    raw += "." + percentEncodePath(extension);
    if (trailingSlash)
        raw += '/';
    std::string prefix = m_text.substr(0, m_text.size() - m_suffix.size() - m_rawPath.size());
    return *parse(prefix + raw + m_suffix);
}

}
