#pragma once
// The engine's tap thread: runs the jobs the render thread hands it (tap
// blocks), one at a time, in order. Internal.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace av {

class TapThread {
public:
    TapThread();
    // Stops after the job that runs now. On the tap thread itself (the last
    // owner let go inside a tap block) the thread is left to end on its own.
    ~TapThread();
    TapThread(const TapThread&) = delete;
    TapThread& operator=(const TapThread&) = delete;

    // Any thread (the render thread). Never blocks on a running job.
    void post(std::function<void()> job);
    // Blocks until every job posted so far has run, or `abandon` holds once
    // `wake` is called. The offline render thread.
    void waitUntilIdle(const std::atomic<bool>& abandon);
    // Wakes waitUntilIdle to look at its `abandon` flag again. Any thread.
    void wake();
    bool isCurrent() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> jobs;
        bool running { false };
        bool quit { false };
        // Jobs posted and jobs finished, read without the lock while spinning.
        std::atomic<uint64_t> posted { 0 };
        std::atomic<uint64_t> finished { 0 };
        std::thread::id id;
    };
    static void run(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}
