#pragma once
// An error as the platform reports one: a domain, a numeric code and user
// information, with a localized description. Thrown as an exception where
// an operation "fails with" it.

#include "Value.h"

#include <exception>
#include <string>

namespace foundation {

class Error : public std::exception {
public:
    static constexpr const char* LocalizedDescriptionKey = "NSLocalizedDescription";

    Error(std::string domain, long code, Object userInfo = {});
    // Shorthand for the common case: a domain, a code and a description.
    static Error make(std::string domain, long code, std::string localizedDescription);

    const std::string& domain() const { return m_domain; }
    long code() const { return m_code; }
    const Object& userInfo() const { return m_userInfo; }

    // The description in user info, or a generic one built from domain and code.
    std::string localizedDescription() const;
    // The text used in console lines: domain, code and user info.
    std::string description() const;

    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_domain;
    long m_code;
    Object m_userInfo;
    std::string m_what;
};

}
