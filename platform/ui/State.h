#pragma once
// A state cell of declarative content. Copies of a State share one cell, so
// a write through any copy reaches the content on screen. Reading it while
// the content renders makes the content render again after each write.
// Main thread.

#include "DependencyTracking.h"
#include "Publisher.h"

#include <memory>
#include <utility>

namespace ui {

template<typename T>
class State {
public:
    explicit State(T initial = T {}) : m_cell(std::make_shared<Cell>(std::move(initial))) { }

    const T& get() const
    {
        if (auto* tracker = DependencyTracker::current())
            tracker->dependOn(*m_cell);
        return m_cell->value;
    }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }

    void set(T value) const
    {
        m_cell->value = std::move(value);
        m_cell->changed.send();
    }
    // The value without tracking.
    const T& peek() const { return m_cell->value; }

private:
    struct Cell : ChangeSource {
        explicit Cell(T v) : value(std::move(v)) { }
        Cancellable subscribe(std::function<void()> f) override { return changed.add(std::move(f)); }
        T value;
        SubscriberList<> changed;
    };
    std::shared_ptr<Cell> m_cell;
};

}
