#include "ModuleList.h"

#include "AppContext.h"

#include "host/Host.h"

#include <mutex>

namespace framework {

namespace {

// Process-lifetime, never destroyed: engine threads may still read them while the process exits.
std::mutex& listMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::vector<ModuleClass>& list()
{
    static auto* classes = new std::vector<ModuleClass>;
    return *classes;
}

// The host's way into the framework: a bridge module that, at each host
// start, creates the app context with the framework's modules.
class NativeModuleFramework : public host::BridgeModule {
public:
    static std::vector<host::MethodRecord> exportedMethods() { return {}; }
    void installBindings(host::Host& host, host::Runtime& runtime) override
    {
        m_context = AppContext::create(host, runtime, moduleClasses());
    }

private:
    std::shared_ptr<AppContext> m_context;
};

}

void useModuleClasses(std::vector<ModuleClass> classes)
{
    {
        std::lock_guard lock(listMutex());
        list() = std::move(classes);
    }
    static std::once_flag registered;
    std::call_once(registered, [] {
        host::registerModuleClass(host::BridgeModuleClass::of<NativeModuleFramework>("NativeModuleFramework"));
    });
}

std::vector<ModuleClass> moduleClasses()
{
    std::lock_guard lock(listMutex());
    return list();
}

}
