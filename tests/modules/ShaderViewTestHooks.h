#pragma once
// A test-only module that reads back what a shader view made from
// JavaScript holds: the record JavaScript last set, the record it draws
// with, the delivered spectrum and the pause switch.

#include "framework/Module.h"

class ShaderViewTestHooks : public framework::Module {
public:
    using Module::Module;
    framework::ModuleDefinition definition() override;
};
