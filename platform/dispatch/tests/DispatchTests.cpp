#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "dispatch/ThreadReaper.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace dispatch;
using namespace std::chrono_literals;

TEST(Dispatch, SerialQueueRunsInOrderOffMain)
{
    auto q = makeSerialQueue("test.serial");
    std::vector<int> order;
    std::atomic<bool> offMain { true };
    for (int i = 0; i < 100; ++i)
        q->async([&, i] {
            order.push_back(i);
            if (isMainThread() || !q->isCurrent())
                offMain = false;
        });
    q->sync([] { });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(offMain);
}

TEST(Dispatch, MainQueueRunsOnMainThreadInOrder)
{
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 10; ++i)
            mainQueue()->async([&, i] {
                EXPECT_TRUE(isMainThread());
                order.push_back(i);
            });
    });
    poster.join();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return order.size() == 10; }, 2s));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(Dispatch, AsyncAfterWaitsAtLeastTheDelay)
{
    auto start = Clock::now();
    std::atomic<bool> fired { false };
    Clock::time_point firedAt;
    globalQueue(QoS::UserInitiated)->asyncAfter(30ms, [&] {
        firedAt = Clock::now();
        fired = true;
    });
    bool mainFired = false;
    mainQueue()->asyncAfter(20ms, [&] { mainFired = true; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fired.load() && mainFired; }, 2s));
    EXPECT_GE(firedAt - start, 30ms);
}

TEST(Dispatch, GlobalQueueRunsConcurrently)
{
    // Each block waits for the other to start: only concurrent blocks both meet.
    Semaphore arrivedA(0), arrivedB(0), done(0);
    std::atomic<int> met { 0 };
    globalQueue(QoS::Default)->async([&] {
        arrivedA.signal();
        met += arrivedB.waitFor(5s);
        done.signal();
    });
    globalQueue(QoS::Default)->async([&] {
        arrivedB.signal();
        met += arrivedA.waitFor(5s);
        done.signal();
    });
    done.wait();
    done.wait();
    EXPECT_EQ(met.load(), 2);
}

TEST(Dispatch, TimersRepeatAndRespectModes)
{
    auto& loop = RunLoop::main();
    int common = 0, plain = 0;
    auto t1 = loop.scheduleTimer(5ms, true, true, [&](Timer&) { ++common; });
    auto t2 = loop.scheduleTimer(5ms, true, false, [&](Timer&) { ++plain; });
    loop.setMode(RunLoop::Mode::Tracking);
    EXPECT_TRUE(loop.runUntil([&] { return common > 3; }, 5s));
    EXPECT_EQ(plain, 0);
    loop.setMode(RunLoop::Mode::Default);
    EXPECT_TRUE(loop.runUntil([&] { return plain > 0; }, 5s));
    t1->invalidate();
    t2->invalidate();
    int before = common;
    loop.runFor(20ms);
    EXPECT_EQ(common, before);
}

TEST(Dispatch, QueueReleasedFromItsOwnBlockStillDrains)
{
    std::atomic<int> ran { 0 };
    Semaphore done(0);
    {
        auto q = makeSerialQueue("test.release");
        q->async([&, q] { ++ran; });
        q->async([&] { ++ran; done.signal(); });
    }
    done.wait();
    EXPECT_EQ(ran.load(), 2);
}

TEST(Dispatch, ThreadsLetGoAreJoinedWithTheirWorkDone)
{
    // A queue let go with work queued, one released from its own block, and a
    // thread handed over while still running: joinThreadsLetGo returns only
    // once all of that has run.
    std::atomic<int> ran { 0 };
    Semaphore release(0);
    {
        auto q = makeSerialQueue("test.let-go");
        q->async([&] { release.wait(); ++ran; });
        q->async([&] { ++ran; });
    }
    // A queue whose last owner is its own block lets its thread go only
    // after that block; the join below cannot wait for a hand-over that has
    // not happened yet, so the block is waited for first.
    std::atomic<bool> selfRan { false };
    auto self = makeSerialQueue("test.self-release");
    self->async([&selfRan, self] { selfRan = true; });
    self = nullptr;
    for (int i = 0; i < 10000 && !selfRan; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(selfRan);
    joinWhenDone(std::thread([&] { release.wait(); ++ran; }));
    release.signal();
    release.signal();
    joinThreadsLetGo();
    EXPECT_EQ(ran.load(), 3);

    joinWhenDone(std::thread([&] { ++ran; }));
    joinThreadsLetGo();
    EXPECT_EQ(ran.load(), 4) << "the reaper starts again after a join";
}

TEST(Dispatch, OnceRunsOnce)
{
    OnceFlag flag;
    std::atomic<int> n { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { once(flag, [&] { ++n; }); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(n.load(), 1);
}

// Libraries (the JavaScript engine) put their main-thread work on the
// process's default GLib context: the main run loop dispatches it, whether
// it waits or is kept busy.
TEST(Dispatch, MainLoopDispatchesTheDefaultGLibContext)
{
    struct Seen {
        std::atomic<bool> ran { false };
        std::atomic<bool> onMain { false };
    };
    auto fire = [](gpointer data) -> gboolean {
        auto* seen = static_cast<Seen*>(data);
        seen->onMain = isMainThread();
        seen->ran = true;
        // Ends the waiting runOnce below.
        mainQueue()->async([] { });
        return G_SOURCE_REMOVE;
    };

    // A timeout added on the main thread, while the loop waits.
    Seen timeout;
    g_timeout_add(10, fire, &timeout);
    RunLoop::main().runUntil([&] { return timeout.ran.load(); }, 5s);
    EXPECT_TRUE(timeout.ran);
    EXPECT_TRUE(timeout.onMain);

    // A source attached from another thread wakes a loop that waits long.
    Seen invoked;
    std::thread other([&] {
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, fire, &invoked, nullptr);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    });
    RunLoop::main().runOnce(30s);
    other.join();
    EXPECT_TRUE(invoked.ran);
    EXPECT_TRUE(invoked.onMain);

    // A loop that never waits still dispatches it.
    Seen busy;
    g_idle_add(fire, &busy);
    std::atomic<bool> stop { false };
    std::function<void()> spin = [&] { if (!stop) mainQueue()->async(spin); };
    mainQueue()->async(spin);
    RunLoop::main().runUntil([&] { return busy.ran.load(); }, 5s);
    stop = true;
    RunLoop::main().runFor(10ms);
    EXPECT_TRUE(busy.ran);
}
