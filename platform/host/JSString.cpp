/*
 * Converts between UTF-8 std::string and the engine's UTF-16 strings. utf8ToUTF16 decodes lead and
 * continuation bytes, writes U+FFFD for each byte that starts no valid sequence, and splits code
 * points above U+FFFF into surrogate pairs. utf16ToUTF8 joins surrogate pairs back together and
 * turns lone surrogates into U+FFFD. JSString owns a JSStringRef, releases it on destruction, and
 * takes a C-string path for plain ASCII. toUTF8 converts any JavaScript value through the engine's
 * own string conversion.
 */
#include "JSString.h"

namespace host {

std::u16string utf8ToUTF16(const std::string& in)
{
    std::u16string out;
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < n) {
        unsigned char c = byte(i);
        char32_t cp;
        size_t len;
        // The high bits of the lead byte give the sequence length. A stray continuation byte
        // (10xxxxxx) or a byte from F8 upward matches none of these cases.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the input is invalid, and so is one whose follower
        // lacks the 10xxxxxx form.
        bool valid = i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        // Reject overlong forms, surrogates and out-of-range code points.
        static constexpr char32_t minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
        // An invalid sequence gives one U+FFFD and moves on by a single byte, so its followers are
        // checked again as leads. A trailing E2 82 gives two U+FFFD, and C0 80 is rejected because
        // it decodes to 0, which is below the 0x80 minimum.
        if (!valid || cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Code points from U+10000 become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving D800+0x3D = D83D and DC00+0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string utf16ToUTF8(const char16_t* data, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char32_t cp = data[i];
        // A pair counts only when a high surrogate is directly followed by a low one; anything
        // else falls to the lone-surrogate case.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (data[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

static bool isASCIIWithoutNul(const std::string& s)
{
    for (unsigned char c : s)
        if (c == 0 || c >= 0x80)
            return false;
    return true;
}

JSString::JSString(const std::string& utf8)
{
    // Only NUL-free ASCII takes the C-string call, since a NUL would end that string early.
    // Everything else goes through this file's decoder.
    if (isASCIIWithoutNul(utf8)) {
        m_ref = JSStringCreateWithUTF8CString(utf8.c_str());
        return;
    }
    std::u16string wide = utf8ToUTF16(utf8);
    m_ref = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(wide.data()), wide.size());
}

JSString::~JSString()
{
    if (m_ref)
        JSStringRelease(m_ref);
}

std::string JSString::utf8() const
{
    static_assert(sizeof(JSChar) == sizeof(char16_t));
    // The engine's characters are UTF-16 code units, and the length counts units, not code points.
    return utf16ToUTF8(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(m_ref)), JSStringGetLength(m_ref));
}

std::string toUTF8(JSContextRef context, JSValueRef value)
{
    JSValueRef exception = nullptr;
    JSStringRef ref = JSValueToStringCopy(context, value, &exception);
    // An empty string comes back whenever the engine gives no string, for example when the
    // conversion throws.
    if (!ref)
        return {};
    // adopt takes ownership of the copy, so the copy is released once the UTF-8 text is made.
    return JSString::adopt(ref).utf8();
}

}
