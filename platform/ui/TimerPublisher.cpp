/*
 * Runs a repeating main-run-loop timer only while connected. Each connect adds to a count, the
 * first one starts the timer, and cancelling the last one stops it. Each tick sends the current
 * system time to the subscribers, and subscribing alone starts nothing. The autoconnecting wrapper
 * connects on its first subscriber and cancels that connection when its last subscriber cancels.
 * Every cancel closure holds only weak references, so cancelling after the owner is gone changes
 * no count.
 */
#include "TimerPublisher.h"

#include <cmath>
#include <stdexcept>

namespace ui {

namespace {

class AutoconnectingPublisher : public Publisher<Date> {
public:
    explicit AutoconnectingPublisher(std::shared_ptr<TimerPublisher> upstream) : m_upstream(std::move(upstream))
    {
        m_state = std::make_shared<Shared>();
    }

    Cancellable subscribe(std::function<void(const Date&)> receive) override
    {
        auto subscription = std::make_shared<Cancellable>(m_upstream->subscribe(std::move(receive)));
        // The subscriber is added before the connection starts, so the first tick already reaches
        // it.
        if (m_state->subscribers++ == 0)
            m_state->connection = m_upstream->connect();
        std::weak_ptr<Shared> weakState = m_state;
        return Cancellable([weakState, subscription] {
            subscription->cancel();
            if (auto state = weakState.lock(); state && --state->subscribers == 0)
                state->connection.cancel();
        });
    }

private:
    struct Shared {
        int subscribers = 0;
        Cancellable connection;
    };
    std::shared_ptr<TimerPublisher> m_upstream;
    std::shared_ptr<Shared> m_state;
};

}

std::shared_ptr<TimerPublisher> TimerPublisher::make(const TimerPublisherDesc& desc)
{
    if (!std::isfinite(desc.interval) || desc.interval <= 0)
        throw std::invalid_argument("timer interval must be a positive number of seconds");
    // The constructor is private and the object always ends up in a shared_ptr, which
    // weak_from_this in connect and start depends on.
    return std::shared_ptr<TimerPublisher>(new TimerPublisher(desc));
}

TimerPublisher::~TimerPublisher()
{
    stop();
}

Cancellable TimerPublisher::subscribe(std::function<void(const Date&)> receive)
{
    return m_subscribers.add(std::move(receive));
}

Cancellable TimerPublisher::connect()
{
    if (m_connections++ == 0)
        start();
    std::weak_ptr<TimerPublisher> weakSelf = weak_from_this();
    return Cancellable([weakSelf] {
        if (auto self = weakSelf.lock(); self && --self->m_connections == 0)
            self->stop();
    });
}

std::shared_ptr<Publisher<Date>> TimerPublisher::autoconnect()
{
    return std::make_shared<AutoconnectingPublisher>(shared_from_this());
}

void TimerPublisher::start()
{
    auto interval = std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(m_desc.interval));
    // Converting to clock ticks can round a tiny interval down to zero ticks; one tick is used
    // instead.
    if (interval.count() <= 0)
        interval = dispatch::Clock::duration(1);
    std::weak_ptr<TimerPublisher> weakSelf = weak_from_this();
    m_timer = dispatch::RunLoop::main().scheduleTimer(interval, true, m_desc.commonModes, [weakSelf](dispatch::Timer& timer) {
        auto self = weakSelf.lock();
        // The timer invalidates itself once the publisher it serves has been destroyed.
        if (!self) {
            timer.invalidate();
            return;
        }
        self->m_subscribers.send(std::chrono::system_clock::now());
    });
}

void TimerPublisher::stop()
{
    // Calling stop again, as the destructor does, finds no timer and does nothing.
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
}

}
