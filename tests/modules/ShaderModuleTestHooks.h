#pragma once
// A test-only module that reaches into the shader module's current audio
// processor for what JavaScript cannot do itself: stop its engine the way the
// platform does on an interruption.

#include "framework/Module.h"

class ShaderModuleTestHooks : public framework::Module {
public:
    using Module::Module;
    framework::ModuleDefinition definition() override;
};
