/*
 * Builds the framework probe's ModuleDefinition: constants, two event names, synchronous
 * functions, async functions that may take a Promise to settle themselves, and suspending
 * coroutines. Together these let JavaScript check how each kind converts values, reports errors
 * and picks threads. Lambdas that capture this read or update the module's atomic counters, report
 * the current thread through threadInfo, or send events through sendBurst. The counters are
 * touched from whichever threads the framework runs the functions on.
 */
#include "FrameworkProbeModule.h"

#include "framework/AppContext.h"

#include "dispatch/RunLoop.h"

#include <chrono>
#include <thread>

using framework::ModuleDefinition;
using framework::Promise;
using framework::Task;
using foundation::Object;
using foundation::Value;

// Same per-thread number as the bridge probe's: the thread id's hash, reduced below a fixed bound
// so that a double holds it exactly.
static double threadNumber()
{
    return static_cast<double>(std::hash<std::thread::id> {}(std::this_thread::get_id()) % 1000000007);
}

Object FrameworkProbeModule::threadInfo() const
{
    auto context = appContext();
    // Without an app context the moduleQueue flag is simply false rather than an error.
    bool onQueue = context && context->moduleQueue()->isCurrent();
    return Object { { "thread", threadNumber() }, { "main", dispatch::isMainThread() }, { "moduleQueue", onQueue } };
}

void FrameworkProbeModule::sendBurst(std::string name, int count, int size) const
{
    // Each value is half its index, so size 3 gives [0, 0.5, 1]. Each of the count events carries
    // that same array with its own index.
    std::vector<float> numbers(static_cast<size_t>(size));
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = static_cast<float>(i) * 0.5f;
    for (int i = 0; i < count; ++i)
        sendEvent(name, Object { { "index", i }, { "values", numbers } });
}

static Task<Value> resumedLater(std::optional<std::string> name)
{
    // The start callback spawns a detached thread that resumes the continuation after about 5 ms.
    // It resumes with "<name> done", or with "nobody done" when no name came.
    auto start = [name](framework::Continuation<std::string> continuation) {
        std::thread([continuation, name] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continuation.resume(name.value_or("nobody") + " done");
        }).detach();
    };
    std::string answer = co_await framework::withContinuation<std::string>(start);
    // main and thread are read after the await, so they report where the coroutine continued, not
    // where it began.
    co_return Value(Object { { "answer", answer }, { "main", dispatch::isMainThread() }, { "thread", threadNumber() } });
}

ModuleDefinition FrameworkProbeModule::definition()
{
    // count adds the optional extra, which is 0 when absent: count(2) gives 2 and count(2, 3)
    // gives 5. wide returns the 64-bit integer as decimal text.
    return ModuleDefinition()
        .name("FrameworkProbe")
        .constant("PI", 3.141592653589793)
        .constant("label", "probe")
        .events({ "onTick", "onData" })
        .function("hello", [] { return std::string("Hello world 👋"); })
        .function("add", [](double a, double b) { return a + b; })
        .function("count", [](int n, std::optional<uint32_t> extra) { return n + static_cast<int>(extra.value_or(0)); })
        .function("wide", [](int64_t n) { return std::to_string(n); })
        .function("echo", [](Value value) { return value; })
        .function("maybe", [](std::optional<std::string> text) { return text; })
        .function("threadInfo", [this] { return threadInfo(); })
        .function("throwError", []() -> int { throw foundation::Error::make("ProbeDomain", 0, "sync failure"); })
        .function("observation", [this] { return Object { { "starts", m_starts.load() }, { "stops", m_stops.load() } }; })
        .function("sendEvents", [this](std::string name, int count) { sendBurst(name, count, 0); })
        // Microseconds on the steady clock, for timing from JavaScript.
        .function("now", [] { return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count(); })
        .asyncFunction("asyncEcho", [](Value value) { return value; })
        .asyncFunction("sum", [](std::vector<double> values) {
            // An empty array sums to 0.
            double total = 0;
            for (double v : values)
                total += v;
            return total;
        })
        .asyncFunction("asyncThreadInfo", [this] { return threadInfo(); })
        .asyncFunction("fail", [](std::string message) -> int { throw foundation::Error::make("ProbeDomain", 0, message); })
        .asyncFunction("nothing", [](bool present) { return present ? std::optional<std::monostate>(std::monostate {}) : std::nullopt; })
        .asyncFunction("settleLater", [](bool succeed, Promise promise) {
            // The Promise is copied into a detached thread, so the async function returns before
            // the promise is settled.
            std::thread([succeed, promise] {
                if (succeed)
                    promise.resolve(std::string("later"));
                else
                    promise.reject(foundation::Error::make("ProbeDomain", 0, "failed later"));
            }).detach();
        })
        .asyncFunction("settleTwice", [](Promise promise) {
            // Resolves twice and then rejects, to show which settlement reaches JavaScript.
            promise.resolve(1);
            promise.resolve(2);
            promise.reject(foundation::Error::make("ProbeDomain", 0, "too late"));
        })
        .asyncFunction("slow", [this](double milliseconds) {
            // Tracks the highest number of slow calls in flight. compare_exchange_weak reloads
            // seen on failure, so the loop ends once m_maxActive is at least active. Two
            // overlapping calls return 2, and calls run one at a time return 1, or any larger
            // earlier maximum, since nothing resets it.
            int active = ++m_active;
            int seen = m_maxActive.load();
            while (active > seen && !m_maxActive.compare_exchange_weak(seen, active)) { }
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds));
            --m_active;
            return m_maxActive.load();
        })
        .asyncFunction("sendFromThread", [this](std::string name, int count, int size) {
            // The shared pointer keeps the module alive for the thread, and join makes the async
            // function wait until the whole burst is sent.
            auto self = std::static_pointer_cast<const FrameworkProbeModule>(shared_from_this());
            std::thread([self, name, count, size] { self->sendBurst(name, count, size); }).join();
        })
        .suspendingFunction("suspend", [](std::optional<std::string> name) { return resumedLater(name); })
        .suspendingFunction("suspendFail", []() -> Task<void> {
            auto start = [](framework::Continuation<void> continuation) {
                // Fails the continuation inside the start callback, before anything could resume
                // it, so the awaited call ends in this error.
                continuation.fail(foundation::Error::make("ProbeDomain", 0, "the recorder refused"));
            };
            co_await framework::withContinuation<void>(start);
        })
        .suspendingFunction("suspendDropped", []() -> Task<int> {
            // Drops the continuation without resuming or failing it, so this await never gets a
            // value.
            auto start = [](framework::Continuation<int>) { };
            co_return co_await framework::withContinuation<int>(start);
        })
        .onStartObserving([this] { ++m_starts; })
        .onStopObserving([this] { ++m_stops; });
}
