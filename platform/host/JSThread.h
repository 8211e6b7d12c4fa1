#pragma once
// The thread that owns the JavaScript engine. It iterates a GLib main context
// of its own, pushed as the thread's default before anything else runs on it,
// because the engine schedules its own timers (garbage collection) there.
// Other threads only post closures to it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace host {

class JSThread {
public:
    // Any thread: starts the thread and returns once its main context runs.
    static std::shared_ptr<JSThread> start(const std::string& name);
    // Stops the loop and joins, or hands the thread to dispatch's reaper when
    // called on the thread itself.
    ~JSThread();
    JSThread(const JSThread&) = delete;
    JSThread& operator=(const JSThread&) = delete;

    // Any thread. Closures run one at a time in posting order; a burst of
    // posts costs one wake-up of the thread.
    void post(std::function<void()> block);
    bool isCurrent() const;

    // JS thread: a one-shot or repeating timer on the thread's main context.
    // The callback runs on the JS thread; `cancelTimer` with the returned id
    // stops it (an unknown or finished id is ignored). Timers that are due
    // together fire by due time, then in the order they were added.
    using TimerId = uint32_t;
    TimerId addTimer(std::chrono::milliseconds delay, bool repeats, std::function<void()> callback);
    void cancelTimer(TimerId id);

private:
    // Shared with the thread itself, which may outlive this object when the
    // last owner lets go of it on the thread.
    struct State {
        GMainContext* context { nullptr };
        GMainLoop* loop { nullptr };
        std::thread::id threadId;
        std::mutex mutex;
        std::deque<std::function<void()>> inbox;
        bool wakeScheduled { false };
        // JS thread: the timers, driven by one GLib source that is ready at
        // the earliest due time (GLib's own timeouts, each a source of its
        // own, fire in the order they were attached when several are due).
        struct Timer {
            std::shared_ptr<std::function<void()>> callback;
            bool repeats;
            int64_t interval; // microseconds
            int64_t due;      // GLib monotonic time, microseconds
            uint64_t serial;  // creation order
        };
        std::map<TimerId, Timer> timers;
        std::map<std::pair<int64_t, uint64_t>, TimerId> queue; // (due, serial) -> id
        TimerId lastId { 0 };
        uint64_t lastSerial { 0 };
        GSource* timerSource { nullptr };
    };
    JSThread() = default;
    static void post(const std::shared_ptr<State>& state, std::function<void()> block);
    static int drainInbox(void* state);
    static int fireTimers(void* state);
    static void armTimers(State& state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}
