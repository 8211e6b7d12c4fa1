// View tags from JavaScript: only whole numbers key the registry.

#include "framework/ViewRegistry.h"

#include "host/JSString.h"

#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

using namespace framework;

// Each of the three native calls must reject NaN, both infinities, 1.5 and 2 ** 64 with a
// TypeError, while 7 gets past the tag check.
TEST(ViewRegistry, RefusesTagsThatAreNoWholeNumbersWithATypeError)
{
    auto runtime = host::Runtime::create({});
    // No view types and an empty app context are enough, because no view is ever created and tag 7
    // never names one.
    auto registry = std::make_shared<ViewRegistry>(std::weak_ptr<AppContext> {}, runtime, std::map<std::string, ViewRegistry::Type> {});
    std::string outcome;
    dispatch::Semaphore done(0);
    // The script has to run on the runtime's own thread, so it is posted there and the test blocks
    // on the semaphore; the reference captures stay valid because the test does not return before
    // done is signalled.
    runtime->post([&] {
        JSObjectRef native = JSObjectMake(runtime->context(), nullptr, nullptr);
        registry->install(*runtime, native);
        runtime->setProperty(runtime->global(), "native", native);
        auto result = runtime->evaluate(R"(
            const lines = [];
            const calls = {
                setViewProps: (tag) => native.setViewProps(tag, {}),
                callViewFunction: (tag) => native.callViewFunction(tag, 'f', []),
                removeView: (tag) => native.removeView(tag),
            };
            for (const [name, call] of Object.entries(calls)) {
                for (const tag of [NaN, Infinity, -Infinity, 1.5, 2 ** 64, 7]) {
                    try {
                        call(tag);
                        lines.push(`${name}(${tag}) returned`);
                    } catch (e) {
                        lines.push(`${name}(${tag}) ${e.name}: ${e.message}`);
                    }
                }
            }
            lines.join('\n');
        )", "tags.js");
        // evaluate yields nothing when the script throws at top level; the placeholder text then
        // fails every expectation below.
        outcome = result ? host::toUTF8(runtime->context(), *result) : "the script failed";
        done.signal();
    });
    done.wait();
    for (const char* name : { "setViewProps", "callViewFunction", "removeView" }) {
        // 18446744073709552000 is how JavaScript prints 2 ** 64. The value is whole but too large
        // for 64 bits, and it is still refused with the same message.
        for (const char* tag : { "NaN", "Infinity", "-Infinity", "1.5", "18446744073709552000" }) {
            std::string line = std::string(name) + "(" + tag + ") TypeError: a view tag must be a whole number";
            EXPECT_NE(outcome.find(line), std::string::npos) << line << "\nin:\n" << outcome;
        }
    }
    // A whole number is a tag, known or not.
    EXPECT_NE(outcome.find("setViewProps(7) Error: The view has been removed"), std::string::npos) << outcome;
    // removeView of a tag that was never registered returns normally, while setViewProps of the
    // same tag throws a plain Error.
    EXPECT_NE(outcome.find("removeView(7) returned"), std::string::npos) << outcome;
}
