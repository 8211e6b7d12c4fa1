#pragma once
// A test-only module for the screen recorder and the capture notifications:
// it does on the main thread what the device controls do (a user
// screenshot, capture starting or stopping), gives the recorder's last
// statistics, and runs the ffmpeg tools on the files the recorder wrote.

#include "framework/Module.h"

class ReplayTestHooks : public framework::Module {
public:
    using Module::Module;
    framework::ModuleDefinition definition() override;
};
