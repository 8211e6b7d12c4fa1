#pragma once
// Values over time: a publisher hands each output to its subscribers; a
// subscription lasts as long as the Cancellable that `subscribe` returned.
// Main thread, unless a publisher says otherwise.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ui {

// Ends a subscription when cancelled or destroyed. Move-only.
class Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> cancel) : m_cancel(std::move(cancel)) { }
    Cancellable(Cancellable&& other) noexcept : m_cancel(std::exchange(other.m_cancel, nullptr)) { }
    Cancellable& operator=(Cancellable&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    ~Cancellable() { cancel(); }

    void cancel()
    {
        if (auto c = std::exchange(m_cancel, nullptr))
            c();
    }
    bool isActive() const { return m_cancel != nullptr; }

private:
    std::function<void()> m_cancel;
};

// The subscribers of one source, in order of subscription. A subscriber
// added or cancelled while outputs are being sent takes effect for the
// next output; a cancelled one is not called again.
template<typename... Args>
class SubscriberList {
public:
    using Handler = std::function<void(const Args&...)>;

    SubscriberList() : m_state(std::make_shared<State>()) { }
    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    Cancellable add(Handler handler)
    {
        auto entry = std::make_shared<Entry>(Entry { std::move(handler), true });
        m_state->entries.push_back(entry);
        std::weak_ptr<State> weakState = m_state;
        std::weak_ptr<Entry> weakEntry = entry;
        return Cancellable([weakState, weakEntry] {
            auto state = weakState.lock();
            auto e = weakEntry.lock();
            if (!state || !e)
                return;
            e->active = false;
            std::erase(state->entries, e);
            if (state->onEmpty && state->entries.empty())
                state->onEmpty();
        });
    }

    void send(const Args&... args) const
    {
        auto snapshot = m_state->entries;
        for (auto& e : snapshot)
            if (e->active)
                e->handler(args...);
    }

    size_t size() const { return m_state->entries.size(); }
    bool empty() const { return m_state->entries.empty(); }
    // Called when the last subscriber leaves.
    void setOnEmpty(std::function<void()> onEmpty) { m_state->onEmpty = std::move(onEmpty); }

private:
    struct Entry {
        Handler handler;
        bool active;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> entries;
        std::function<void()> onEmpty;
    };
    std::shared_ptr<State> m_state;
};

template<typename Output>
class Publisher {
public:
    virtual ~Publisher() = default;
    virtual Cancellable subscribe(std::function<void(const Output&)> receive) = 0;
};

}
