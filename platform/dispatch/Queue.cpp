/*
 * Implements the dispatch queues on two executors. The main queue forwards blocks to the main
 * RunLoop. Every other queue is a ThreadQueue, whose worker threads drain a shared FIFO while one
 * timer thread moves delayed blocks into it once they come due. Each block runs inside a
 * CurrentQueueScope, which records the running queue in a thread-local so that isCurrent can
 * answer. The main queue and the five global pools are created on first use and never destroyed.
 */
#include "Queue.h"

#include "Semaphore.h"
#include "ThreadReaper.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace dispatch {

// The block and the semaphore are captured by reference, which stays valid because this call does
// not return until the block has signalled.
void Queue::sync(const std::function<void()>& block)
{
    Semaphore done(0);
    async([&] {
        block();
        done.signal();
    });
    done.wait();
}

namespace {

// The queue whose block this thread is running, or null outside any block; only
// ThreadQueue::isCurrent reads it.
thread_local const Queue* t_currentQueue = nullptr;

struct CurrentQueueScope {
    const Queue* previous;
    // Restores the previous value rather than clearing it, so nested scopes on one thread unwind
    // to the outer queue.
    explicit CurrentQueueScope(const Queue* q) : previous(t_currentQueue) { t_currentQueue = q; }
    ~CurrentQueueScope() { t_currentQueue = previous; }
};

class MainQueue final : public Queue {
public:
    void async(std::function<void()> block) override
    {
        // `this` is captured raw; the only MainQueue is the one mainQueue() leaks, so it outlives
        // every posted block.
        RunLoop::main().post([this, block = std::move(block)] {
            CurrentQueueScope scope(this);
            block();
        });
    }
    void asyncAfter(Clock::duration delay, std::function<void()> block) override
    {
        RunLoop::main().postAt(Clock::now() + delay, [this, block = std::move(block)] {
            CurrentQueueScope scope(this);
            block();
        });
    }
    // Answers from the thread, so it is true on the main thread even outside a main-queue block,
    // as in a run-loop timer.
    bool isCurrent() const override { return isMainThread(); }
    const std::string& label() const override { return m_label; }

private:
    std::string m_label { "main" };
};

// A pool of worker threads serving one FIFO of blocks, with a timer thread
// for delayed blocks. A serial queue is a pool of one. The threads share the
// state, not the queue object, so a queue may be released from one of its own
// blocks; blocks already queued still run, as they would keep a queue alive.
class ThreadQueue final : public Queue {
public:
    ThreadQueue(std::string label, unsigned threads)
        : m_label(std::move(label))
        , m_state(std::make_shared<State>())
    {
        // Each queue starts `threads` workers plus one timer thread, so a serial queue has two
        // threads.
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([state = m_state, self = this] { work(state, self); });
        m_threads.emplace_back([state = m_state] { timers(state); });
    }
    ~ThreadQueue() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->shuttingDown = true;
        }
        m_state->cv.notify_all();
        m_state->timerCv.notify_all();
        // They end once what is queued has run, which may be after now.
        for (auto& thread : m_threads)
            joinWhenDone(std::move(thread));
    }

    void async(std::function<void()> block) override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->blocks.push_back(std::move(block));
        }
        m_state->cv.notify_one();
    }
    void asyncAfter(Clock::duration delay, std::function<void()> block) override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->delayed.emplace(Clock::now() + delay, std::move(block));
        }
        m_state->timerCv.notify_one();
    }
    bool isCurrent() const override { return t_currentQueue == this; }
    const std::string& label() const override { return m_label; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::condition_variable timerCv;
        std::deque<std::function<void()>> blocks;
        std::multimap<Clock::time_point, std::function<void()>> delayed;
        bool shuttingDown { false };
        bool timerDone { false };
    };

    static void work(std::shared_ptr<State> state, const Queue* self)
    {
        for (;;) {
            std::function<void()> block;
            {
                std::unique_lock lock(state->mutex);
                // Workers exit only once the FIFO is empty, shutdown is requested and the timer
                // thread has finished, so delayed blocks still pending at destruction run first.
                state->cv.wait(lock, [&] { return !state->blocks.empty() || (state->shuttingDown && state->timerDone); });
                if (state->blocks.empty())
                    return;
                block = std::move(state->blocks.front());
                state->blocks.pop_front();
            }
            CurrentQueueScope scope(self);
            // Runs outside the mutex so the block may enqueue to this queue without deadlock; with
            // several workers, blocks start in FIFO order but run concurrently.
            block();
        }
    }
    static void timers(std::shared_ptr<State> state)
    {
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (state->delayed.empty()) {
                // Shutdown does not cut delays short: this thread keeps waiting until every
                // delayed block has come due.
                if (state->shuttingDown)
                    break;
                state->timerCv.wait(lock);
                continue;
            }
            auto when = state->delayed.begin()->first;
            if (Clock::now() < when) {
                // The loop re-reads the earliest entry after waking, which covers spurious wakeups
                // and newly added, earlier blocks.
                state->timerCv.wait_until(lock, when);
                continue;
            }
            // A due block joins the back of the FIFO, behind blocks queued before it came due.
            state->blocks.push_back(std::move(state->delayed.begin()->second));
            state->delayed.erase(state->delayed.begin());
            state->cv.notify_one();
        }
        // Set while the mutex is still held; notify_all lets every idle worker see its exit
        // condition.
        state->timerDone = true;
        state->cv.notify_all();
    }

    std::string m_label;
    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_threads;
};

}

std::shared_ptr<Queue> mainQueue()
{
    static auto* q = new std::shared_ptr<Queue>(std::make_shared<MainQueue>());
    return *q;
}

std::shared_ptr<Queue> globalQueue(QoS qos)
{
    // Never destroyed: blocks may still be queued while the process exits.
    static auto* queues = [] {
        auto* v = new std::vector<std::shared_ptr<Queue>>;
        // hardware_concurrency may report 0, hence the floor of two; on eight cores each pool has
        // eight workers and a timer thread, 45 threads over five pools.
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        // The order matches QoS, so QoS::Default (2) selects "global.default"; the first call for
        // any QoS starts all five pools.
        const char* names[] = { "global.background", "global.utility", "global.default", "global.user-initiated", "global.user-interactive" };
        for (auto* name : names)
            v->push_back(std::make_shared<ThreadQueue>(name, n));
        return v;
    }();
    return (*queues)[static_cast<size_t>(qos)];
}

std::shared_ptr<Queue> makeSerialQueue(std::string label, QoS)
{
    // The QoS argument is not used; a single worker runs blocks one at a time, in order.
    return std::make_shared<ThreadQueue>(std::move(label), 1);
}

void syncOnMain(const std::function<void()>& block)
{
    // From another thread this returns only after the main thread turns its run loop.
    if (isMainThread())
        block();
    else
        mainQueue()->sync(block);
}

}
