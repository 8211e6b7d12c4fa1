#pragma once
// Suspending functions: C++20 coroutines that return Task<T>. A task starts
// when the framework (or an awaiting task) asks for it, runs on the thread
// that resumes it, and may suspend on a callback-based platform call with
// `withContinuation`, which resumes it on the concurrency pool.
//
//   framework::Task<std::string> stop(URL url)
//   {
//       auto start = [url](framework::Continuation<void> c) {
//           recorder.stop(url, [c](std::optional<foundation::Error> e) { e ? c.fail(*e) : c.resume(); });
//       };
//       co_await framework::withContinuation<void>(start);
//       co_return url.absoluteString();
//   }
//
// Lambdas used as coroutines must not capture: the lambda object may be gone
// before the coroutine finishes. Take what you need as parameters.

#include "Exception.h"

#include "dispatch/Queue.h"
#include "foundation/Console.h"

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace framework {

// The pool that suspending functions run and resume on.
std::shared_ptr<dispatch::Queue> concurrencyPool();

template<typename T>
class Task;

namespace detail {

// A failure that crosses threads as a copy of the error, not as the thrown
// object itself: the latter's reference count lives in the uninstrumented
// runtime library, invisible to the thread sanitizer. Call from a catch block.
inline std::function<void()> captureFailure()
{
    try {
        throw;
    } catch (const Exception& error) {
        return [error] { throw error; };
    } catch (const foundation::Error& error) {
        return [error] { throw error; };
    } catch (const std::exception& error) {
        return [message = std::string(error.what())] { throw std::runtime_error(message); };
    } catch (...) {
        return [] { throw std::runtime_error("an unknown error"); };
    }
}

// At its end a task continues the one awaiting it, if any.
struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template<typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept
    {
        auto next = self.promise().continuation;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept { }
};

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() { error = std::current_exception(); }
};

template<typename T>
struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    void return_value(T v) { value = std::move(v); }
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template<>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object();
    void return_void() { }
    void take()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

}

template<typename T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;
    using ValueType = T;

    explicit Task(Handle handle) : m_handle(handle) { }
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) { }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            if (m_handle)
                m_handle.destroy();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    ~Task()
    {
        if (m_handle)
            m_handle.destroy();
    }

    // Awaiting a task runs it to its end, then continues the awaiting one.
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        m_handle.promise().continuation = awaiting;
        return m_handle;
    }
    T await_resume() { return m_handle.promise().take(); }

    // Runs the task on `queue` and hands its outcome (the value, or the
    // exception it threw) to `completion`, on whatever thread it ends.
    // The task keeps itself alive until then.
    void start(const std::shared_ptr<dispatch::Queue>& queue, std::function<void(std::function<T()> outcome)> completion) &&
    {
        auto runner = [](Task task, std::function<void(std::function<T()>)> completion) -> Detached {
            std::function<void()> failure;
            if constexpr (std::is_void_v<T>) {
                try {
                    co_await std::move(task);
                } catch (...) {
                    failure = detail::captureFailure();
                }
                completion([failure] {
                    if (failure)
                        failure();
                });
            } else {
                std::optional<T> value;
                try {
                    value = co_await std::move(task);
                } catch (...) {
                    failure = detail::captureFailure();
                }
                completion([failure, value = std::move(value)]() mutable -> T {
                    if (failure)
                        failure();
                    return std::move(*value);
                });
            }
        };
        queue->async([runner, task = std::make_shared<Task>(std::move(*this)), completion = std::move(completion)]() mutable {
            runner(std::move(*task), std::move(completion));
        });
    }

private:
    // A coroutine that starts at once and frees itself at its end.
    struct Detached {
        struct promise_type {
            Detached get_return_object() { return {}; }
            std::suspend_never initial_suspend() noexcept { return {}; }
            std::suspend_never final_suspend() noexcept { return {}; }
            void return_void() { }
            void unhandled_exception() { std::terminate(); }
        };
    };

    Handle m_handle;
};

namespace detail {

template<typename T>
Task<T> TaskPromise<T>::get_return_object() { return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this)); }
inline Task<void> TaskPromise<void>::get_return_object() { return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this)); }

template<typename T>
struct ContinuationState {
    std::coroutine_handle<> handle;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::function<void()> failure; // throws the error on the resuming thread
    std::atomic<bool> resumed { false };

    bool claim()
    {
        if (resumed.exchange(true)) {
            foundation::printDiagnostic("framework: a continuation was resumed twice; ignoring the second");
            return false;
        }
        return true;
    }
    void resumeOnPool()
    {
        concurrencyPool()->async([handle = handle] { handle.resume(); });
    }
};

// Held by every copy of a Continuation: when the last copy goes without
// having resumed, the task fails instead of waiting forever.
template<typename T>
struct Resumer {
    std::shared_ptr<ContinuationState<T>> state;
    ~Resumer()
    {
        if (state->resumed.exchange(true))
            return;
        foundation::printDiagnostic("framework: a continuation was released without being resumed; the task fails");
        state->failure = [] { throw std::runtime_error("the operation ended without an answer"); };
        state->resumeOnPool();
    }
};

}

// The resume side of a suspension; copyable, any thread, exactly once.
template<typename T>
class Continuation {
public:
    explicit Continuation(std::shared_ptr<detail::ContinuationState<T>> state)
        : m_resumer(std::make_shared<detail::Resumer<T>>())
    {
        m_resumer->state = std::move(state);
    }

    template<typename U = T>
        requires(!std::is_void_v<U>)
    void resume(U value) const
    {
        auto& state = *m_resumer->state;
        if (!state.claim())
            return;
        state.value = std::move(value);
        state.resumeOnPool();
    }
    void resume() const
        requires std::is_void_v<T>
    {
        auto& state = *m_resumer->state;
        if (!state.claim())
            return;
        state.value = std::monostate {};
        state.resumeOnPool();
    }
    // The awaiting task throws `error`.
    template<typename E>
    void fail(E error) const
    {
        auto& state = *m_resumer->state;
        if (!state.claim())
            return;
        state.failure = [error = std::move(error)] { throw error; };
        state.resumeOnPool();
    }

private:
    std::shared_ptr<detail::Resumer<T>> m_resumer;
};

// Suspends the awaiting task until `start`'s continuation is resumed.
//
// `start` must be a named callable, not a lambda written inside the co_await
// expression: GCC 12 moves such temporaries in the coroutine frame bitwise,
// which corrupts what they capture (a short std::string, say). Taking an
// lvalue makes that mistake a compile error.
template<typename T, typename Start>
auto withContinuation(Start& start)
{
    using Callable = std::decay_t<Start>;
    // Everything lives on the heap behind shared pointers: some compilers
    // relocate awaiters bitwise, which objects pointing into themselves
    // (short strings in a lambda's captures) do not survive.
    struct Awaiter {
        std::shared_ptr<Callable> start;
        std::shared_ptr<detail::ContinuationState<T>> state;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            state->handle = handle;
            // The task may resume, finish and free this frame before `start`
            // returns, so nothing of the frame is used from here on.
            auto begin = start;
            (*begin)(Continuation<T>(state));
        }
        T await_resume()
        {
            if (state->failure)
                state->failure();
            if (!state->value)
                throw std::runtime_error("the operation ended without an answer");
            if constexpr (!std::is_void_v<T>)
                return std::move(*state->value);
        }
    };
    return Awaiter { std::make_shared<Callable>(start), std::make_shared<detail::ContinuationState<T>>() };
}

}
