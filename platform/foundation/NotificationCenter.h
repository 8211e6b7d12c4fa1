#pragma once
// Observers by notification name, called on the posting thread. Any thread.

#include "Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

struct Notification {
    std::string name;
    Object userInfo;
};

class NotificationCenter {
public:
    using Observer = uint64_t;
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    Observer addObserver(const std::string& name, Callback callback);
    // Removes the observer for one name, or for every name when `name` is empty.
    void removeObserver(Observer observer, const std::string& name = {});
    // Calls the observers of `name` on this thread, in the order they were added.
    void post(const std::string& name, Object userInfo = {});

private:
    struct Entry {
        Observer id;
        std::string name;
        std::shared_ptr<Callback> callback;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Observer m_nextId { 1 };
};

}
