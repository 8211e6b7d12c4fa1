#pragma once
// The JavaScript module "VideoDuration": a video's duration in seconds.
// Every call resolves; what has no duration (a missing file, no media, no
// URL at all) resolves with NaN.
//
// Threads: created on the main thread; "getVideoDuration" on the module's
// method queue, one call at a time, resolving before it returns.

#include "host/BridgeModule.h"

#include <optional>
#include <string>
#include <vector>

class VideoDuration : public host::BridgeModule {
public:
    static std::string moduleName() { return ""; }
    static bool requiresMainQueueSetup() { return true; }
    static std::vector<host::MethodRecord> exportedMethods();

    void getVideoDuration(std::optional<foundation::URL> param, host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);
};
