/*
 * Handlers for the view type's two properties and its function, each forwarding to the view's
 * queued setters.
 */
#include "ShaderViewDeclaration.h"

#include "UniformParsing.h"

#include "foundation/Console.h"

void setShaderProperty(ShaderViewRefHolder& module, const std::shared_ptr<RiviRirezAzorozOzoz>& view, const std::string& source)
{
    // The reference is set before the shader is queued, so later spectrum hand-offs already go to
    // this view.
    module.setShaderViewRef(view);
    view->setShader(source);
}

void setIsPausedProperty(RiviRirezAzorozOzoz& view, bool paused)
{
    view.setPaused(paused);
}

void updateUniforms(RiviRirezAzorozOzoz& view, const foundation::Object& dictionary)
{
    try {
        view.setUniforms(parseUniforms(dictionary));
    } catch (const UniformTypeError& error) {
        foundation::printLine("Failed to parse uniforms " + error.description());
    }
}
