/*
 * Settles framework promises through the host promise and turns the exception in flight into a
 * code and message for rejection.
 */
#include "Promise.h"

#include "ModuleDefinition.h"

#include "host/Runtime.h"

namespace framework {

void Promise::reject(const foundation::Error& error) const
{
    m_promise.reject(unexpectedErrorCode, error.localizedDescription(), error);
}

void Promise::reject(const std::string& code, const std::string& message) const
{
    m_promise.reject(code, message);
}

std::pair<std::string, std::string> describeCurrentException()
{
    try {
        // Rethrowing is only valid inside a catch block, which is why rejectWithCurrentException
        // must be called from one.
        throw;
    } catch (const Exception& error) {
        return { error.code(), error.what() };
    } catch (const foundation::Error& error) {
        return { unexpectedErrorCode, error.localizedDescription() };
    } catch (const host::JSError& error) {
        // A JavaScript error with no code falls back to the generic unexpected-error code.
        return { error.code().empty() ? unexpectedErrorCode : error.code(), error.what() };
    } catch (const std::exception& error) {
        return { unexpectedErrorCode, error.what() };
    } catch (...) {
        return { unexpectedErrorCode, "an unknown error" };
    }
}

void rejectWithCurrentException(const Promise& promise)
{
    auto [code, message] = describeCurrentException();
    promise.reject(code, message);
}

std::shared_ptr<dispatch::Queue> concurrencyPool()
{
    return dispatch::globalQueue(dispatch::QoS::Default);
}

}
