#pragma once
// Dispatch queues: the main queue (the main run loop), serial queues (one
// thread each) and the global concurrent queues, one pool per quality of
// service. All calls may come from any thread unless stated otherwise.

#include "RunLoop.h"

#include <functional>
#include <memory>
#include <string>

namespace dispatch {

enum class QoS { Background, Utility, Default, UserInitiated, UserInteractive };

class Queue : public std::enable_shared_from_this<Queue> {
public:
    virtual ~Queue() = default;
    virtual void async(std::function<void()> block) = 0;
    virtual void asyncAfter(Clock::duration delay, std::function<void()> block) = 0;
    // Runs the block on the queue and waits for it. Must not be called from
    // the queue itself (a serial queue would wait for itself).
    void sync(const std::function<void()>& block);
    // Whether the calling thread is running this queue's block.
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
};

std::shared_ptr<Queue> mainQueue();
std::shared_ptr<Queue> globalQueue(QoS qos);
// A new serial queue: blocks run one at a time, in order, on one thread.
std::shared_ptr<Queue> makeSerialQueue(std::string label, QoS qos = QoS::Default);

// Runs the block on the main queue and waits, or at once when already on the main thread.
void syncOnMain(const std::function<void()>& block);

}
