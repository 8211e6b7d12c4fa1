/*
 * Builds Error values and their texts. The what() text is fixed once, in the constructor, from the
 * localized description.
 */
#include "Error.h"

namespace foundation {

Error::Error(std::string domain, long code, Object userInfo)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_userInfo(std::move(userInfo))
{
    m_what = localizedDescription();
}

Error Error::make(std::string domain, long code, std::string localizedDescription)
{
    // The description becomes the user info's only entry.
    return Error(std::move(domain), code, Object { { LocalizedDescriptionKey, Value(std::move(localizedDescription)) } });
}

std::string Error::localizedDescription() const
{
    auto* d = m_userInfo.find(LocalizedDescriptionKey);
    if (d && d->isString())
        return d->asString();
    // With no string description, domain "D" and code 5 give "The operation couldn’t be completed.
    // (D error 5.)".
    return "The operation couldn\u2019t be completed. (" + m_domain + " error " + std::to_string(m_code) + ".)";
}

std::string Error::description() const
{
    std::string out = "Error Domain=" + m_domain + " Code=" + std::to_string(m_code) + " \"" + localizedDescription() + "\"";
    // User info is appended only when it holds anything.
    if (!m_userInfo.empty())
        out += " UserInfo=" + Value(m_userInfo).describe();
    return out;
}

}
