#pragma once
// The engine's tap thread: delivers the blocks that the render thread hands
// over, one at a time, in order. The render thread only moves a counter and
// wakes it (no lock, no allocation). The thread runs while the engine's
// output does: it ends once retired and drained, and a start brings it back.
// Internal.

#include "av/Wakeup.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace av {

class TapThread {
public:
    struct Work {
        // Tap thread: delivers every waiting block, calling blockDone after
        // each; returns how many it took.
        std::function<uint64_t()> drain;
        // Under start, before the thread runs: makes the blocks ready. On the
        // tap thread as it ends: lets their memory go.
        std::function<void()> prepare;
        std::function<void()> release;
    };

    explicit TapThread(Work work);
    // Ends the thread after the block that runs now. On the tap thread itself
    // (the last owner let go inside a tap block) the thread ends on its own
    // once that block returns.
    ~TapThread();
    TapThread(const TapThread&) = delete;
    TapThread& operator=(const TapThread&) = delete;

    // User threads and the output thread. start: the thread runs (again);
    // retire: it ends once nothing waits.
    void start();
    void retire();

    // Render thread: a block waits. Never blocks, never locks.
    void signal();
    // Tap thread, from drain: one more block is done.
    void blockDone();
    // Blocks until every block signalled so far is done, or `abandon` holds
    // once `wake` is called. The offline render thread.
    void waitUntilIdle(const std::atomic<bool>& abandon);
    void wake();
    bool isCurrent() const;
    // Set before prepare runs. Any thread, no lock.
    bool isRunning() const { return m_state->running.load(); }

private:
    struct State {
        Work work;
        std::mutex mutex; // start, retire and the thread's end; never the render thread
        std::atomic<bool> running { false };
        bool retired { true };
        bool quit { false };
        std::thread thread;
        std::atomic<std::thread::id> threadId {};
        std::atomic<uint64_t> signalled { 0 };
        std::atomic<uint64_t> done { 0 };
        Wakeup workReady; // blocks, or a retire
        Wakeup idle;      // blocks done, or a wake
    };
    static void run(const std::shared_ptr<State>& state);
    const std::shared_ptr<State> m_state;
};

}
