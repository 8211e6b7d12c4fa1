#include "ThreadReaper.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace dispatch {

namespace {

// One joining thread, started when first needed and ended by
// joinThreadsLetGo, so that no thread of its own is left behind.
struct Reaper {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::thread> handed;
    std::thread joiner;
    bool joining = false; // the joiner is between taking a thread and joining it
    bool running = false; // a joiner is in run(); `joiner` may hold one that ended
    bool quit = false;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !handed.empty() || quit; });
            if (handed.empty()) {
                running = false;
                return;
            }
            std::thread next = std::move(handed.front());
            handed.pop_front();
            joining = true;
            lock.unlock();
            next.join();
            lock.lock();
            joining = false;
            changed.notify_all();
        }
    }
};

Reaper& reaper()
{
    // Never destroyed: a thread may be handed over during static teardown.
    static Reaper* instance = new Reaper;
    return *instance;
}

}

void joinWhenDone(std::thread thread)
{
    if (!thread.joinable())
        return;
    Reaper& r = reaper();
    std::lock_guard lock(r.mutex);
    r.handed.push_back(std::move(thread));
    // A joiner that ended while a join of everything was under way is still
    // held here: join it (it has left run() and needs no lock) and start anew.
    if (!r.running) {
        if (r.joiner.joinable())
            r.joiner.join();
        r.running = true;
        r.joiner = std::thread([&r] { r.run(); });
    }
    r.changed.notify_all();
}

void joinThreadsLetGo()
{
    Reaper& r = reaper();
    std::thread joiner;
    {
        std::unique_lock lock(r.mutex);
        r.changed.wait(lock, [&] { return r.handed.empty() && !r.joining; });
        r.quit = true;
        r.changed.notify_all();
        joiner = std::move(r.joiner);
    }
    if (joiner.joinable())
        joiner.join();
    std::lock_guard lock(r.mutex);
    r.quit = false; // a later hand-over starts a new joiner
}

}
