#pragma once
// The completion pair of a JavaScript promise, callable from any thread.
// Exactly one settlement counts: a second resolve or reject is ignored with a
// diagnostic. A promise released without being settled is rejected, so that
// no JavaScript caller waits forever.

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace host {

class Runtime;

class Promise {
public:
    // JS thread: a new pending promise and its completion pair.
    static std::pair<JSObjectRef, Promise> make(Runtime& runtime);

    // Any thread.
    void resolve(foundation::Value value) const;
    // JavaScript gets an Error with `message` and a `code` property.
    void reject(const std::string& code, const std::string& message, const std::optional<foundation::Error>& error = std::nullopt) const;
    bool isSettled() const;

    // Names the settlement in diagnostics, e.g. "VideoDuration.getVideoDuration".
    void setLabel(std::string label) const;

private:
    struct State;
    explicit Promise(std::shared_ptr<State> state) : m_state(std::move(state)) { }
    std::shared_ptr<State> m_state;
};

}
