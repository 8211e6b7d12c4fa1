// The render thread in steady state: no allocation and no lock. The test
// binary counts both on the thread the engine names "av-render", by replacing
// operator new and wrapping the pthread lock calls.

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <thread>

using namespace avtest;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> counting { false };
std::atomic<uint64_t> allocations { 0 };
std::atomic<uint64_t> lockCalls { 0 };

bool onRenderThread()
{
    // The name is set as the thread starts, before it renders; a thread
    // found to be the render thread stays one.
    thread_local bool known = false;
    if (known)
        return true;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    known = std::strcmp(name, "av-render") == 0;
    return known;
}

void noteAllocation()
{
    if (counting.load(std::memory_order_relaxed) && onRenderThread())
        allocations.fetch_add(1);
}

void noteLock()
{
    if (counting.load(std::memory_order_relaxed) && onRenderThread())
        lockCalls.fetch_add(1);
}

template<typename T>
T real(const char* name)
{
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

}

void* operator new(std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static auto next = real<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    noteLock();
    return next(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    static auto next = real<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    noteLock();
    return next(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    static auto next = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    noteLock();
    return next(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    static auto next = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    noteLock();
    return next(lock);
}
}

// A second of real-time playback with a tap, a seek-like reschedule and a
// pause and resume on the way: the render thread neither allocates nor locks.
TEST(RenderThread, NeitherAllocatesNorLocksWhilePlaying)
{
    av::setOutputMode(av::OutputMode::Silent);
    std::string path = makeFile("ramp.wav", { "-f", "lavfi", "-i", "aevalsrc=exprs=n/65536|-n/65536:s=44100:d=4", "-c:a", "pcm_f32le" });
    auto file = av::AudioFile::openForReading(fileURL(path));
    auto engine = av::AudioEngine::create();
    auto mixer = engine->mainMixerNode();
    auto player = av::PlayerNode::create();
    engine->prepare();
    engine->start();
    engine->attach(player);
    engine->connect(player, mixer, mixer->outputFormat(0));
    std::atomic<int> blocks { 0 };
    mixer->installTap(0, 1024, [&](const std::shared_ptr<av::PCMBuffer>&, const av::AudioTime&) { ++blocks; });

    player->scheduleFile(file);
    player->play();
    auto waitForBlocks = [&](int more) {
        int target = blocks + more;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (blocks < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return blocks >= target;
    };
    ASSERT_TRUE(waitForBlocks(5));

    counting = true;
    ASSERT_TRUE(waitForBlocks(15));
    player->stop();
    player->scheduleSegment(file, 44100, 2 * 44100);
    player->play();
    ASSERT_TRUE(waitForBlocks(15));
    player->pause();
    std::this_thread::sleep_for(20ms); // a few renders while paused
    player->play();
    ASSERT_TRUE(waitForBlocks(15));
    counting = false;

    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(lockCalls.load(), 0u);
    // The count does see the render thread.
    EXPECT_TRUE(blocks > 45);
    mixer->removeTap(0);
    engine->stop();
}
