/*
 * Gives tests two async functions that reach the audio processor of the module registered as
 * "RiviRirezAzorozOzoz" through the app context. interruptEngine calls simulateInterruption on
 * that processor's engine and returns whether a processor was found. engineIsRunning returns the
 * engine's running state, or null when there is no processor.
 */
#include "ShaderModuleTestHooks.h"

#include "RiviRirezAzorozOzozModule.h"

#include "framework/AppContext.h"

namespace {

// Returns null when there is no context, no module by that name, or a module of another type, so
// each caller needs a single check.
std::shared_ptr<AudioProcessor> currentProcessor(const framework::Module& hooks)
{
    auto context = hooks.appContext();
    auto module = std::dynamic_pointer_cast<RiviRirezAzorozOzozModule>(context ? context->module("RiviRirezAzorozOzoz") : nullptr);
    return module ? module->audioProcessor() : nullptr;
}

}

framework::ModuleDefinition ShaderModuleTestHooks::definition()
{
    // On the shared queue, so that it runs in order with the module's own calls.
    return framework::ModuleDefinition()
        .name("ShaderModuleTestHooks")
        .asyncFunction("interruptEngine", [this] {
            auto processor = currentProcessor(*this);
            if (!processor)
                return false;
            processor->engine()->simulateInterruption();
            return true;
        })
        .asyncFunction("engineIsRunning", [this]() -> std::optional<bool> {
            auto processor = currentProcessor(*this);
            if (!processor)
                return std::nullopt;
            return processor->engine()->isRunning();
        });
}
