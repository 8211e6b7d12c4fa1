#include "VideoDuration.h"

#include "av/Asset.h"

#include <limits>

std::vector<host::MethodRecord> VideoDuration::exportedMethods()
{
    return {
        host::exportMethod("getVideoDuration: (NSURL *) param resolver:(RCTPromiseResolveBlock) resolve rejecter:(RCTPromiseRejectBlock)reject",
            &VideoDuration::getVideoDuration),
    };
}

void VideoDuration::getVideoDuration(std::optional<foundation::URL> param, host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject)
{
    // No URL (null, or a value the host could not take as one): no duration.
    if (!param) {
        resolve(std::numeric_limits<double>::quiet_NaN());
        return;
    }
    double seconds = std::numeric_limits<double>::quiet_NaN();
    try {
        auto asset = av::URLAsset::create(*param);
        // Blocks this module's queue until the file's headers are read.
        seconds = av::mediaTimeSeconds(asset->duration());
    } catch (const std::exception&) {
        // Resolves all the same: NaN says there is no duration.
    }
    resolve(seconds);
}

__attribute__((constructor)) static void registerVideoDurationAtLoad()
{
    host::registerModuleClass(host::BridgeModuleClass::of<VideoDuration>("VideoDuration"));
}
