#pragma once
// The ordered list of module classes the framework instantiates at each host
// start. The build generates it from the module folders (see
// cmake/FrameworkModules.cmake); the generated code hands it over with
// `useModuleClasses` while the executable loads.

#include "Module.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework {

struct ModuleClass {
    std::string className;
    std::function<std::shared_ptr<Module>(std::weak_ptr<AppContext>)> create;

    template<typename T>
    static ModuleClass of(std::string className)
    {
        static_assert(std::is_base_of_v<Module, T>);
        return { std::move(className), [](std::weak_ptr<AppContext> context) {
                    return std::static_pointer_cast<Module>(std::make_shared<T>(std::move(context)));
                } };
    }
};

// Load time: sets the list and makes the framework part of every later host
// start (it registers the framework's own bridge module with the host).
void useModuleClasses(std::vector<ModuleClass> classes);
// Any thread.
std::vector<ModuleClass> moduleClasses();

}
