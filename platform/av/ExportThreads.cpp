/*
 * Keeps every export thread in a list under a mutex, each entry with a flag that its thread sets
 * after the body has returned. start joins the entries already flagged before it adds a new
 * thread. The function-local static's destructor joins the rest at process exit.
 */
#include "av/ExportThreads.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace av {
namespace {

class ExportThreads {
public:
    ~ExportThreads()
    {
        // The list is swapped out under the lock and joined outside it, so a running body can
        // still take the mutex to start another export.
        std::list<Entry> running;
        {
            std::lock_guard lock(m_mutex);
            running.swap(m_threads);
        }
        for (auto& entry : running)
            entry.thread.join();
    }

    void start(std::function<void()> body)
    {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::list<Entry> done;
        std::lock_guard lock(m_mutex);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            // next is taken before splice moves the node, because the iterator then points into
            // done.
            auto next = std::next(it);
            if (it->finished->load())
                done.splice(done.end(), m_threads, it);
            it = next;
        }
        // Finished bodies have returned; joining them waits for no export.
        for (auto& entry : done)
            entry.thread.join();
        // The flag is shared, so start can test it without joining the thread.
        m_threads.push_back({ std::thread([body = std::move(body), finished]() mutable {
            body();
            body = nullptr; // what it holds goes before the thread counts as finished
            finished->store(true);
        }), finished });
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex m_mutex;
    std::list<Entry> m_threads;
};

ExportThreads& exportThreads()
{
    static ExportThreads threads;
    return threads;
}

}

void startExportThread(std::function<void()> body)
{
    exportThreads().start(std::move(body));
}

}
