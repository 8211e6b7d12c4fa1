#pragma once
// What the view type "RiviRirezAzorozOzoz" does with what JavaScript sets:
// its two properties and its view function. The module's view definition
// calls these. Main thread.

#include "RiviRirezAzorozOzoz.h"
#include "SpectrumDelivery.h"

#include "foundation/Value.h"

#include <memory>
#include <string>

// "shader": the view becomes the one that follows the music, then gets the text.
void setShaderProperty(ShaderViewRefHolder& module, const std::shared_ptr<RiviRirezAzorozOzoz>& view, const std::string& source);
// "isPaused".
void setIsPausedProperty(RiviRirezAzorozOzoz& view, bool paused);
// "updateUniforms": a dictionary that does not convert is only reported on
// the console, and the view keeps its last record. Never fails.
void updateUniforms(RiviRirezAzorozOzoz& view, const foundation::Object& dictionary);
