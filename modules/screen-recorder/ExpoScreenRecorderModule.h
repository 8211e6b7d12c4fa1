#pragma once
// "ExpoScreenRecorder": records the app's own screen, with or without the
// microphone, into a movie file in the temporary directory. Whether a
// recording runs is the shared screen recorder's business, not the module's.

#include "framework/Module.h"

class ExpoScreenRecorderModule : public framework::Module {
public:
    using Module::Module;
    framework::ModuleDefinition definition() override;
};
