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
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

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
    // stops it (an unknown or finished id is ignored).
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
    };
    JSThread() = default;
    static void post(const std::shared_ptr<State>& state, std::function<void()> block);
    static int drainInbox(void* state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}
