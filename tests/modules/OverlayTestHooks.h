#pragma once
// A test-only module for the "Exporting.." overlay: puts overlays made
// through the class registry into windows above everything (as the app's
// overlay window is), takes them off screen and back, steps the frame
// clock, records what reaches the native listeners, and reads the screen.

#include "framework/Module.h"

class OverlayTestHooks : public framework::Module {
public:
    using Module::Module;
    framework::ModuleDefinition definition() override;
};
