#pragma once
// The framework's application context: one per host start. It owns the
// module instances (created in the order of the generated list), the shared
// serial queue for promise-returning functions, and the way to JavaScript.
// Modules hold it weakly.

#include "ModuleList.h"
#include "ViewRegistry.h"

#include "dispatch/Queue.h"
#include "host/Runtime.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host {
class Host;
}

namespace framework {

class AppContext : public std::enable_shared_from_this<AppContext> {
public:
    // JS thread: creates the modules of `classes`, in order, and installs
    // them for JavaScript (`requireNativeModule`).
    static std::shared_ptr<AppContext> create(host::Host& host, host::Runtime& runtime, const std::vector<ModuleClass>& classes);
    ~AppContext();

    // Any thread.
    const std::shared_ptr<dispatch::Queue>& moduleQueue() const { return m_moduleQueue; }
    std::shared_ptr<Module> module(const std::string& name) const;
    std::vector<std::string> moduleNames() const;
    std::shared_ptr<host::Host> host() const { return m_host.lock(); }

    // Main thread: the native view JavaScript made with `tag`, while mounted.
    std::shared_ptr<ui::View> view(double tag) const { return m_views ? m_views->view(tag) : nullptr; }

    // Any thread: Module::sendEvent lands here.
    void sendEvent(const Module& module, const std::string& eventName, foundation::Object body);

private:
    struct Holder;
    AppContext() = default;
    void install(host::Runtime& runtime);
    void installModule(host::Runtime& runtime, const std::shared_ptr<Holder>& holder, JSObjectRef object);
    void changeListenerCount(Holder& holder, const std::string& eventName, int delta);

    std::weak_ptr<host::Host> m_host;
    std::weak_ptr<host::Runtime> m_runtime;
    std::shared_ptr<dispatch::Queue> m_moduleQueue;
    std::vector<std::shared_ptr<Holder>> m_holders; // fixed once created
    host::Protected m_dispatchEvent;                // JS thread
    std::shared_ptr<ViewRegistry> m_views;          // set up on the JS thread, fixed after
};

}
