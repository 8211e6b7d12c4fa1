// The engine's full-collection timer on an idle runtime. CMake runs this
// binary with JSC_* variables that bring the timer forward from about 28 s
// to right after allocation and hold the young-generation timer back, so
// that the collection freeing the string is the timer's full one.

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

TEST(EngineMainThread, FullCollectionTimerRunsOnAnIdleRuntime)
{
    auto runtime = Runtime::create({});
    for (int round = 0; round < 3; ++round) {
        evaluateToBoolean(*runtime, "globalThis.ref = (() => { let g = { text: 'y'.repeat(1 << 20) }; return new WeakRef(g); })(); true");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool freed = false;
        while (!(freed = evaluateToBoolean(*runtime, "ref.deref() === undefined")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(freed) << "round " << round;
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
