/*
 * Tests the native relay: that order and data pass through unchanged, that listeners are added and
 * removed by identity, including duplicates, and that a notification works on a snapshot when
 * callbacks change the list. It also checks the declared event list and that racing threads create
 * the shared emitter only once. The Relay fixture clears the list after each test because the
 * emitter is shared by the whole process.
 */
#include "EventEmitter.h"
#include "HUDEventEmitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Calls = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The tag is put before the event name so tests can tell listeners apart; calls is captured by
// reference and must outlive every notification.
std::shared_ptr<EventListener> recorder(Calls& calls, std::string tag = "")
{
    return std::make_shared<EventListener>([&calls, tag](const std::string& name, const std::optional<std::string>& data) {
        calls.emplace_back(tag + name, data);
    });
}

// Every test leaves the shared list as it found it.
struct Relay : ::testing::Test {
    void TearDown() override
    {
        // listeners() returns a copy, so removing entries does not disturb this loop.
        for (auto& l : EventEmitter::shared().listeners())
            EventEmitter::shared().removeListener(l);
    }
};

}

TEST_F(Relay, NotificationsReachListenersInOrderWithDataAsGiven)
{
    Calls calls;
    auto listener = recorder(calls);
    auto& emitter = EventEmitter::shared();
    emitter.addListener(listener);
    emitter.notifyListeners("first", std::nullopt);
    // Empty data stays distinct from nullopt, and an empty name passes through as given.
    emitter.notifyListeners("second", std::string(""));
    emitter.notifyListeners("", std::string("data"));
    Calls expected { { "first", std::nullopt }, { "second", "" }, { "", "data" } };
    EXPECT_EQ(calls, expected);
}

TEST_F(Relay, ListenersAreKeptByIdentity)
{
    Calls calls;
    auto twice = recorder(calls, "a:");
    auto other = recorder(calls, "b:");
    auto lookalike = recorder(calls, "a:"); // same content, another object
    auto& emitter = EventEmitter::shared();
    emitter.addListener(twice);
    emitter.addListener(other);
    emitter.addListener(twice);
    // Nothing matches lookalike, so all three entries remain and the next notification makes three
    // calls.
    emitter.removeListener(lookalike);
    emitter.notifyListeners("x", std::nullopt);
    EXPECT_EQ(calls, (Calls { { "a:x", std::nullopt }, { "b:x", std::nullopt }, { "a:x", std::nullopt } }));
    calls.clear();
    // One call drops both entries of twice, which leaves only other.
    emitter.removeListener(twice);
    EXPECT_EQ(emitter.listeners().size(), 1u) << "one call removes both entries";
    emitter.notifyListeners("y", std::nullopt);
    EXPECT_EQ(calls, (Calls { { "b:y", std::nullopt } }));
}

TEST_F(Relay, ChangesMadeByCallbacksCountFromTheNextNotification)
{
    auto& emitter = EventEmitter::shared();
    std::vector<std::string> order;
    std::shared_ptr<EventListener> self, late, removed;
    // During the first notification the snapshot still holds self, removed and after, so removed
    // runs even though self has just removed it, and late does not run. The second notification
    // sees the list as changed: after, then late.
    self = std::make_shared<EventListener>([&](const std::string&, const std::optional<std::string>&) {
        order.push_back("self");
        emitter.removeListener(self);
        emitter.removeListener(removed);
        emitter.addListener(late);
    });
    removed = std::make_shared<EventListener>([&](const std::string&, const std::optional<std::string>&) { order.push_back("removed"); });
    late = std::make_shared<EventListener>([&](const std::string&, const std::optional<std::string>&) { order.push_back("late"); });
    auto after = std::make_shared<EventListener>([&](const std::string&, const std::optional<std::string>&) { order.push_back("after"); });
    emitter.addListener(self);
    emitter.addListener(removed);
    emitter.addListener(after);
    emitter.notifyListeners("x", std::nullopt);
    EXPECT_EQ(order, (std::vector<std::string> { "self", "removed", "after" }));
    order.clear();
    emitter.notifyListeners("x", std::nullopt);
    EXPECT_EQ(order, (std::vector<std::string> { "after", "late" }));
}

TEST_F(Relay, DeclaresStopRecordingOnly)
{
    EXPECT_EQ(EventEmitter::shared().allEvents(), std::vector<std::string> { "StopRecording" });
    // Built directly here; supportedEvents reads the same shared list.
    HUDEventEmitter module;
    EXPECT_EQ(module.supportedEvents(), std::vector<std::string> { "StopRecording" });
}

TEST(RelayShared, CreatedOnceWhenTwoThreadsRace)
{
    // A fresh process (the test binary run again for this test alone), so
    // that the two threads are the first to ask.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> go { false };
            EventEmitter* seen[2] = {};
            std::thread a([&] { while (!go) { } seen[0] = &EventEmitter::shared(); });
            std::thread b([&] { while (!go) { } seen[1] = &EventEmitter::shared(); });
            go = true;
            a.join();
            b.join();
            std::_Exit(seen[0] && seen[0] == seen[1] && seen[0] == &EventEmitter::shared() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
