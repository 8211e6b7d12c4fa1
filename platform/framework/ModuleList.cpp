#include "ModuleList.h"

#include "AppContext.h"

#include "host/Host.h"

#include <mutex>

namespace framework {

namespace {

std::mutex& listMutex()
{
    static std::mutex m;
    return m;
}

std::vector<ModuleClass>& list()
{
    static std::vector<ModuleClass> classes;
    return classes;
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
