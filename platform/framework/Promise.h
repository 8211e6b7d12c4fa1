#pragma once
// The promise of a promise-returning module function, for functions that
// settle it themselves (possibly later, from another thread). Any thread;
// exactly one settlement counts.

#include "Arguments.h"

#include "host/Promise.h"

namespace framework {

class Promise {
public:
    explicit Promise(host::Promise promise) : m_promise(std::move(promise)) { }

    void resolve() const { m_promise.resolve(foundation::Value()); }
    template<typename T>
    void resolve(T&& value) const { m_promise.resolve(toResult(std::forward<T>(value))); }

    // The generic unexpected-error rejection: message = the error's localized description.
    void reject(const foundation::Error& error) const;
    void reject(const std::string& code, const std::string& message) const;

    bool isSettled() const { return m_promise.isSettled(); }

private:
    host::Promise m_promise;
};

}
