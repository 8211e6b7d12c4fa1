#pragma once
// The bridge module "BackgroundRemover": cuts the people out of a photo into
// a transparent PNG in the temporary directory. It forwards every call to
// its worker.

#include "BackgroundRemoverWorker.h"

#include "host/BridgeModule.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class BackgroundRemover : public host::BridgeModule {
public:
    // Load time: registers the class with the host.
    static void load();
    static std::string moduleName() { return ""; }
    static std::vector<host::MethodRecord> exportedMethods();

    // Main thread, when the host creates the module.
    void init() override;

    // The module's method queue.
    void removeBackground(std::optional<std::string> imageURI, host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);

private:
    std::shared_ptr<BackgroundRemoverWorker> backgroundRemover;
};
