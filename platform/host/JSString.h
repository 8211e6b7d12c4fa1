#pragma once
// Engine strings from and to UTF-8. The UTF-16 path is used both ways so that
// NUL characters and characters outside the basic plane cross unchanged.

#include <JavaScriptCore/JavaScript.h>

#include <string>

namespace host {

// Owns one JSStringRef.
class JSString {
public:
    explicit JSString(const std::string& utf8);
    explicit JSString(const char* utf8) : JSString(std::string(utf8)) { }
    // Adopts a string returned by a "Copy"/"Create" call.
    static JSString adopt(JSStringRef ref) { return JSString(ref); }
    JSString(JSString&& other) noexcept : m_ref(other.m_ref) { other.m_ref = nullptr; }
    JSString& operator=(JSString&&) = delete;
    JSString(const JSString&) = delete;
    ~JSString();

    JSStringRef get() const { return m_ref; }
    operator JSStringRef() const { return m_ref; }
    std::string utf8() const;

private:
    explicit JSString(JSStringRef ref) : m_ref(ref) { }
    JSStringRef m_ref;
};

std::u16string utf8ToUTF16(const std::string& utf8);
std::string utf16ToUTF8(const char16_t* data, size_t length);

// JS thread: String(value) as UTF-8; an exception while converting gives "".
std::string toUTF8(JSContextRef context, JSValueRef value);

}
