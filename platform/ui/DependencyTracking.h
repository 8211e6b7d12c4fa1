#pragma once
// What declarative rendering depends on. While content renders, the current
// tracker records every change source that the content reads (state cells,
// observed models) and renders the content again when one of them changes.
// Main thread.

#include "Publisher.h"

#include <functional>

namespace ui {

class ChangeSource {
public:
    virtual ~ChangeSource() = default;
    virtual Cancellable subscribe(std::function<void()> changed) = 0;
};

class DependencyTracker {
public:
    virtual ~DependencyTracker() = default;
    virtual void dependOn(ChangeSource& source) = 0;

    // The tracker of the content rendering now, or none.
    static DependencyTracker* current();

    // Makes `tracker` current for its lifetime.
    class Scope {
    public:
        explicit Scope(DependencyTracker* tracker);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        DependencyTracker* m_previous;
    };
};

}
