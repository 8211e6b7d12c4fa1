#pragma once
// Observable model objects. A model derives from ObservableObject and keeps
// its observable fields as Published<T>; every write to a published field
// first tells the model's `objectWillChange` subscribers, then changes the
// value. Declarative content that reads a model through ObservedObject is
// rendered again once per turn of the main run loop after any such change.
// Main thread.

#include "DependencyTracking.h"
#include "Publisher.h"

#include <memory>
#include <utility>

namespace ui {

class ObservableObjectPublisher : public ChangeSource {
public:
    // Tells every subscriber that the object is about to change.
    void send() const { m_subscribers.send(); }
    Cancellable subscribe(std::function<void()> willChange) override { return m_subscribers.add(std::move(willChange)); }
    size_t subscriberCount() const { return m_subscribers.size(); }

private:
    SubscriberList<> m_subscribers;
};

class ObservableObject {
public:
    ObservableObject() = default;
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;
    virtual ~ObservableObject() = default;

    ObservableObjectPublisher& objectWillChange() const { return m_objectWillChange; }

private:
    mutable ObservableObjectPublisher m_objectWillChange;
};

// A field of a model: declare it as `Published<T> name { *this, initial };`.
template<typename T>
class Published {
public:
    Published(ObservableObject& owner, T initial) : m_owner(&owner), m_value(std::move(initial)) { }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return m_value; }
    const T& operator*() const { return m_value; }
    const T* operator->() const { return &m_value; }

    void set(T value)
    {
        m_owner->objectWillChange().send();
        m_value = std::move(value);
    }
    Published& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }
    // Changes the value in place; observers are told once, before.
    template<typename F>
    void modify(F&& change)
    {
        m_owner->objectWillChange().send();
        std::forward<F>(change)(m_value);
    }

private:
    ObservableObject* m_owner;
    T m_value;
};

// How declarative content holds a model: reading through it during
// rendering makes the content render again after each change of the model.
template<typename Model>
class ObservedObject {
public:
    explicit ObservedObject(std::shared_ptr<Model> model) : m_model(std::move(model)) { }

    Model* operator->() const
    {
        track();
        return m_model.get();
    }
    Model& operator*() const
    {
        track();
        return *m_model;
    }
    // The model without tracking (for actions outside rendering).
    const std::shared_ptr<Model>& model() const { return m_model; }

private:
    void track() const
    {
        if (auto* tracker = DependencyTracker::current())
            tracker->dependOn(m_model->objectWillChange());
    }
    std::shared_ptr<Model> m_model;
};

}
