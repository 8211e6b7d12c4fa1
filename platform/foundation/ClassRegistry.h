#pragma once
// Classes reachable by name, and the messages they answer by selector, for
// code that must create an object or send it a message knowing only names
// (the way a dynamic runtime dispatches). Registration usually happens at
// load time. Any thread.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace foundation {

class ClassRegistry {
public:
    using Instance = std::shared_ptr<void>;
    using Factory = std::function<Instance()>;
    // Receives the instance made by the class's factory and the arguments.
    using Method = std::function<std::any(const Instance& self, const std::vector<std::any>& arguments)>;

    static ClassRegistry& shared();

    // A later registration under the same name replaces the earlier one.
    void registerClass(const std::string& className, Factory factory);
    void registerMethod(const std::string& className, const std::string& selector, Method method);

    bool hasClass(const std::string& className) const;
    // A new instance by the plain initializer; null for an unknown class.
    Instance create(const std::string& className) const;
    bool respondsTo(const std::string& className, const std::string& selector) const;
    // Sends `selector` to `self`, an instance of `className`. An empty value
    // when the class does not answer the selector.
    std::any send(const Instance& self, const std::string& className, const std::string& selector,
        const std::vector<std::any>& arguments = {}) const;

private:
    ClassRegistry() = default;
    struct Impl;
    Impl& impl() const;
};

}
