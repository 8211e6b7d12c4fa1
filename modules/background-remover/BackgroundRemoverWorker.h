#pragma once
// The work of "BackgroundRemover": checks the URL and loads the image on the
// caller's thread, then segments, blends, renders, encodes and writes in a
// job on the user-initiated global queue, which settles the promise.

#include "host/BridgeModule.h"

#include <optional>
#include <string>

class BackgroundRemoverWorker {
public:
    // Any thread (the module's method queue). Rejects an invalid URL (code 3)
    // or an image that does not load (code 4) before it returns; otherwise
    // submits the job and returns at once.
    void removeBackground(std::optional<std::string> imageURI, host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);
};
