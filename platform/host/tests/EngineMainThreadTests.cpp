// The engine's full-collection timer, which reached for the engine's main run
// loop through a null pointer when the engine's main thread was never set
// up. CMake runs this binary with JSC_* variables that bring the timer
// forward from about 28 s to right after allocation and hold the
// young-generation timer back.

#include "host/EngineMainThread.h"
#include "host/Runtime.h"

#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace host;

namespace {

bool evaluateToBoolean(Runtime& runtime, const std::string& source)
{
    bool result = false;
    dispatch::Semaphore done(0);
    runtime.post([&] {
        auto value = runtime.evaluate(source, "test.js");
        result = value && JSValueToBoolean(runtime.context(), *value);
        done.signal();
    });
    done.wait();
    return result;
}

}

TEST(EngineMainThread, FullCollectionsRunOnTheirTimer)
{
    auto runtime = Runtime::create({});
    ASSERT_TRUE(evaluateToBoolean(*runtime, R"(
        globalThis.churn = () => {
            const junk = [];
            for (let i = 0; i < 512; i++) junk.push({ i, text: 'z'.repeat(1024) + i });
            return junk.length > 0;
        };
        true)"));
    // Churns until the object behind `ref` is gone. The pauses leave the JS
    // thread idle, as the engine's timers run only when nothing more urgent waits.
    auto collected = [&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (evaluateToBoolean(*runtime, "churn() && ref.deref() === undefined"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    for (int round = 0; round < 3; ++round) {
        // Once a collection has passed, the kept object is old: only a full collection frees it.
        evaluateToBoolean(*runtime, "globalThis.kept = { text: 'y'.repeat(1 << 20) }; globalThis.ref = new WeakRef({ young: 1 }); true");
        ASSERT_TRUE(collected()) << "no collection ran, round " << round;
        evaluateToBoolean(*runtime, "globalThis.ref = new WeakRef(globalThis.kept); globalThis.kept = null; true");
        ASSERT_TRUE(collected()) << "no full collection ran, round " << round;
    }
}

TEST(EngineMainThread, SetUpBeforeMainSoAnyThreadMayCreateRuntimes)
{
    std::thread other([] {
        EXPECT_NO_THROW(ensureEngineMainThread());
        auto runtime = Runtime::create({});
        EXPECT_TRUE(evaluateToBoolean(*runtime, "1 + 1 === 2"));
    });
    other.join();
}
