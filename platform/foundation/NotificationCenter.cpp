/*
 * Delivers notifications by name to callbacks kept in one list under a mutex. post copies the
 * matching callbacks' shared pointers under the lock and then calls them unlocked. An observer
 * removed during a post is still called for that post, and one added during it is not.
 */
#include "NotificationCenter.h"

namespace foundation {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Observer NotificationCenter::addObserver(const std::string& name, Callback callback)
{
    std::lock_guard lock(m_mutex);
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    Observer id = m_nextId++;
    m_entries.push_back({ id, name, std::make_shared<Callback>(std::move(callback)) });
    return id;
}

void NotificationCenter::removeObserver(Observer observer, const std::string& name)
{
    std::lock_guard lock(m_mutex);
    // With an empty name, every entry with this id goes, whatever its name.
    std::erase_if(m_entries, [&](const Entry& e) { return e.id == observer && (name.empty() || e.name == name); });
}

void NotificationCenter::post(const std::string& name, Object userInfo)
{
    std::vector<std::shared_ptr<Callback>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (auto& e : m_entries) {
            if (e.name == name)
                targets.push_back(e.callback);
        }
    }
    // Called without the lock so an observer may add or remove observers.
    Notification n { name, std::move(userInfo) };
    for (auto& cb : targets)
        (*cb)(n);
}

}
