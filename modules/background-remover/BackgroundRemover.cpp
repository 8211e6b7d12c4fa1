/*
 * Registers the BackgroundRemover bridge class with the host at load time, through a
 * constructor-attribute function that runs before main. It exports removeBackground under its
 * bridge selector, and each call goes to a worker created in init.
 */
#include "BackgroundRemover.h"

__attribute__((constructor)) static void loadBackgroundRemoverClass()
{
    BackgroundRemover::load();
}

void BackgroundRemover::load()
{
    host::registerModuleClass(host::BridgeModuleClass::of<BackgroundRemover>("BackgroundRemover"));
}

std::vector<host::MethodRecord> BackgroundRemover::exportedMethods()
{
    return {
        host::exportMethod("removeBackground:(NSString *)imageURI resolve:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject",
            &BackgroundRemover::removeBackground),
    };
}

void BackgroundRemover::init()
{
    backgroundRemover = std::make_shared<BackgroundRemoverWorker>();
}

void BackgroundRemover::removeBackground(std::optional<std::string> imageURI, host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject)
{
    backgroundRemover->removeBackground(std::move(imageURI), std::move(resolve), std::move(reject));
}
