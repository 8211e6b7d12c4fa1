#pragma once
// The base of the framework's modules. The framework creates each module of
// its generated list with the app context, which the module keeps weakly,
// and asks it once for its definition.
//
//   class ExampleModule : public framework::Module {
//   public:
//       using Module::Module;
//       framework::ModuleDefinition definition() override;
//   };

#include "ModuleDefinition.h"

#include "foundation/Value.h"

#include <memory>
#include <string>

namespace framework {

class AppContext;

class Module : public std::enable_shared_from_this<Module> {
public:
    explicit Module(std::weak_ptr<AppContext> appContext) : m_appContext(std::move(appContext)) { }
    virtual ~Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // JS thread, once, right after construction.
    virtual ModuleDefinition definition() = 0;

    // As the app context ends (its host is going), on the thread that lets it
    // go: lets go of what the module started and holds.
    virtual void onDestroy() { }

    // Any thread; null once the app context is gone.
    std::shared_ptr<AppContext> appContext() const { return m_appContext.lock(); }

    // Any thread: sends one of the declared events to the module's JavaScript
    // listeners. Dropped when nobody listens to it or the app context is gone.
    void sendEvent(const std::string& name, foundation::Object body = {}) const;

private:
    std::weak_ptr<AppContext> m_appContext;
};

}
