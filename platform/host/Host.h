#pragma once
// One start of the JavaScript host: its runtime, one instance of every
// registered bridge module with a serial method queue each, `NativeModules`
// and the other globals the app's JavaScript expects (NativeEventEmitter,
// AppRegistry, Linking), and the app's script, run under its module name.

#include "BridgeModule.h"
#include "Runtime.h"

#include "foundation/URL.h"
#include "foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct HostDescription {
    // The script to run: a file URL. None: the host runs no script and says so.
    std::optional<foundation::URL> bundleURL;
    // The script's text when the caller has read it already (a pipe gives
    // its text only once); the host then reads nothing from `bundleURL`.
    std::optional<std::string> bundleSource;
    // The name the script registers its application under with AppRegistry.
    std::string moduleName;
    foundation::Object initialProperties;
    // What the application was launched with (a link under ui's URL key).
    foundation::Object launchOptions;
    // Whether a script that registers no application is reported (the app's
    // script must register `moduleName`; a plain script just runs).
    bool requiresApplication = false;
    // Modules of the host itself, made before the registered ones (the
    // UI side adds its linking manager here).
    std::vector<BridgeModuleClass> hostModules;
    // JS thread, after the host's globals exist and before the script runs.
    std::function<void(Runtime&)> prepareRuntime;
    // JS thread. Default: the report goes to standard error.
    std::function<void(const ScriptError&)> onError;
};

class Host : public std::enable_shared_from_this<Host> {
public:
    // Main thread. Creates the modules that ask for the main thread here and
    // the others on the JS thread, then loads and runs the script there.
    static std::shared_ptr<Host> start(HostDescription description);
    // Any thread but the JS thread. Stops the runtime; modules stay alive
    // while their queues still hold work.
    ~Host();

    // Any thread.
    const std::shared_ptr<Runtime>& runtime() const { return m_runtime; }
    const HostDescription& description() const { return m_description; }
    // The folder of the script, where relative paths in URL arguments resolve.
    const std::string& resourceDirectory() const { return m_resourceDirectory; }
    // The module JavaScript knows by `name`, once created; null otherwise.
    std::shared_ptr<BridgeModule> module(const std::string& name) const;
    // True once the script has been run (whether or not it failed).
    bool isRunning() const { return m_scriptRan.load(); }

    // Any thread: hands an event to the JavaScript listeners of a module.
    void emitEvent(const std::string& moduleName, const std::string& eventName, foundation::Value body);

private:
    struct ModuleEntry;
    explicit Host(HostDescription description);
    void setUpOnJSThread(std::vector<std::shared_ptr<ModuleEntry>> entries);
    void installModule(ModuleEntry& entry, JSObjectRef nativeModules);
    void runScript();

    HostDescription m_description;
    std::string m_resourceDirectory;
    std::shared_ptr<Runtime> m_runtime;
    mutable std::mutex m_modulesMutex;
    std::vector<std::shared_ptr<ModuleEntry>> m_modules;
    std::atomic<bool> m_scriptRan { false };
    // JS thread: the prelude's entry points.
    Protected m_dispatchEvent;
    Protected m_runApplication;
};

}
