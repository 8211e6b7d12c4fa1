/*
 * Keeps a name-to-factory table and a (class, selector)-to-method table behind one mutex, inside a
 * table built on first use. Lookups copy the std::function out under the lock and call it after
 * the lock is released, so a factory or method may itself register, create or send without
 * deadlocking on the non-recursive mutex.
 */
#include "ClassRegistry.h"

#include <map>
#include <mutex>
#include <utility>

namespace foundation {

struct ClassRegistry::Impl {
    mutable std::mutex mutex;
    std::map<std::string, Factory> factories;
    std::map<std::pair<std::string, std::string>, Method> methods;
};

ClassRegistry& ClassRegistry::shared()
{
    static ClassRegistry registry;
    return registry;
}

ClassRegistry::Impl& ClassRegistry::impl() const
{
    // Built on first use, so load-time registrations from other objects
    // never meet an unconstructed table.
    static Impl instance;
    return instance;
}

void ClassRegistry::registerClass(const std::string& className, Factory factory)
{
    std::lock_guard lock(impl().mutex);
    // operator[] overwrites, so re-registering a name replaces its factory.
    impl().factories[className] = std::move(factory);
}

void ClassRegistry::registerMethod(const std::string& className, const std::string& selector, Method method)
{
    std::lock_guard lock(impl().mutex);
    // Not checked against the class table: a method may exist for a name that has no factory.
    impl().methods[{ className, selector }] = std::move(method);
}

bool ClassRegistry::hasClass(const std::string& className) const
{
    std::lock_guard lock(impl().mutex);
    return impl().factories.count(className) != 0;
}

ClassRegistry::Instance ClassRegistry::create(const std::string& className) const
{
    Factory factory;
    {
        std::lock_guard lock(impl().mutex);
        auto it = impl().factories.find(className);
        if (it == impl().factories.end())
            return nullptr;
        // A copy, so the call below runs even if the entry is replaced meanwhile.
        factory = it->second;
    }
    // Whatever the factory returns, null included, is passed through.
    return factory();
}

bool ClassRegistry::respondsTo(const std::string& className, const std::string& selector) const
{
    std::lock_guard lock(impl().mutex);
    return impl().methods.count({ className, selector }) != 0;
}

std::any ClassRegistry::send(const Instance& self, const std::string& className, const std::string& selector,
    const std::vector<std::any>& arguments) const
{
    Method method;
    {
        std::lock_guard lock(impl().mutex);
        auto it = impl().methods.find({ className, selector });
        // An unknown selector yields an empty std::any, which a caller cannot tell apart from a
        // method that returns an empty one.
        if (it == impl().methods.end())
            return {};
        method = it->second;
    }
    return method(self, arguments);
}

}
