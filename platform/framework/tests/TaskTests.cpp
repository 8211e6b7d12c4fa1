// Suspending functions' tasks: nesting, resuming from other threads, failures.

#include "framework/Task.h"

#include "dispatch/Semaphore.h"
#include "foundation/Error.h"

#include <gtest/gtest.h>

#include <thread>

using framework::Continuation;
using framework::Task;

namespace {

// The continuation is resumed on a detached thread with value * 2, so the task carries on off the
// starting thread.
Task<int> answerFromThread(int value)
{
    auto start = [value](Continuation<int> continuation) {
        std::thread([continuation, value] { continuation.resume(value * 2); }).detach();
    };
    co_return co_await framework::withContinuation<int>(start);
}

// The first await gives 10 * 2 = 20 and the second gives 20 * 2 = 40, hence "20,40".
Task<std::string> nested()
{
    int a = co_await answerFromThread(10);
    int b = co_await answerFromThread(a);
    co_return std::to_string(a) + "," + std::to_string(b);
}

Task<void> failing()
{
    // fail makes the co_await throw this foundation::Error, so the line after it should never run.
    auto start = [](Continuation<void> continuation) { continuation.fail(foundation::Error::make("Recorder", 3, "not recording")); };
    co_await framework::withContinuation<void>(start);
    ADD_FAILURE() << "resumed after a failure";
}

// Only resume(1) counts; the second resume and the late fail are ignored, and the task yields 1.
Task<int> resumedTwice()
{
    auto start = [](Continuation<int> continuation) {
        continuation.resume(1);
        continuation.resume(2);
        continuation.fail(std::runtime_error("late"));
    };
    co_return co_await framework::withContinuation<int>(start);
}

Task<int> neverResumed()
{
    // The continuation is dropped without being resumed; the test expects a std::runtime_error
    // from the outcome.
    auto start = [](Continuation<int>) { };
    co_return co_await framework::withContinuation<int>(start);
}

// Runs a task on the pool and waits for its outcome.
template<typename T>
std::function<T()> runToEnd(Task<T> task)
{
    // This waits up to 5 seconds for the task to finish on the concurrency pool.
    dispatch::Semaphore done(0);
    std::function<T()> result;
    // The outcome is kept as a function, which either returns the value or rethrows the task's
    // failure when called.
    std::move(task).start(framework::concurrencyPool(), [&](std::function<T()> outcome) {
        result = std::move(outcome);
        done.signal();
    });
    EXPECT_TRUE(done.waitFor(std::chrono::seconds(5)));
    return result;
}

}

TEST(Task, AwaitsNestedTasksAndContinuationsFromOtherThreads)
{
    EXPECT_EQ(runToEnd(nested())(), "20,40");
}

TEST(Task, AFailedContinuationThrowsIntoTheTask)
{
    auto outcome = runToEnd(failing());
    try {
        outcome();
        FAIL() << "no exception";
    } catch (const foundation::Error& error) {
        // The error's description and code come from the failed continuation in failing().
        EXPECT_EQ(error.localizedDescription(), "not recording");
        EXPECT_EQ(error.code(), 3);
    }
}

TEST(Task, OnlyTheFirstResumeCountsAndAnAbandonedOneFails)
{
    EXPECT_EQ(runToEnd(resumedTwice())(), 1);
    EXPECT_THROW(runToEnd(neverResumed())(), std::runtime_error);
}
