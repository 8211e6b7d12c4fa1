#pragma once
// A timer that publishes the current date at a fixed interval on the main
// run loop. It fires only while connected: `connect` starts it until the
// returned Cancellable ends; `autoconnect` gives a publisher that starts
// the timer with its first subscriber and stops it with its last. Main thread.

#include "Publisher.h"

#include "dispatch/RunLoop.h"

#include <chrono>
#include <memory>
#include <optional>

namespace ui {

using Date = std::chrono::system_clock::time_point;

struct TimerPublisherDesc {
    // Seconds; must be positive and finite.
    double interval = 1;
    // Accepted for the record; the run loop fires on time regardless.
    std::optional<double> tolerance;
    // Also fire while the run loop tracks a touch (common modes).
    bool commonModes = true;
};

class TimerPublisher : public Publisher<Date>, public std::enable_shared_from_this<TimerPublisher> {
public:
    // Throws std::invalid_argument for an interval that is not positive and finite.
    static std::shared_ptr<TimerPublisher> make(const TimerPublisherDesc& desc);
    ~TimerPublisher() override;

    Cancellable subscribe(std::function<void(const Date&)> receive) override;
    Cancellable connect();
    std::shared_ptr<Publisher<Date>> autoconnect();

    bool isRunning() const { return m_timer && m_timer->isValid(); }
    const TimerPublisherDesc& description() const { return m_desc; }

private:
    explicit TimerPublisher(const TimerPublisherDesc& desc) : m_desc(desc) { }
    void start();
    void stop();

    TimerPublisherDesc m_desc;
    SubscriberList<Date> m_subscribers;
    std::shared_ptr<dispatch::Timer> m_timer;
    int m_connections = 0;
};

}
