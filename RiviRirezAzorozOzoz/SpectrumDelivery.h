#pragma once
// The hand-off of each analysed block's band values to the shader view that
// last received a "shader" property. Main thread.

#include "RiviRirezAzorozOzoz.h"
#include "Uniforms.h"

#include <memory>
#include <vector>

// What keeps the shader view that follows the music: the shader module.
class ShaderViewRefHolder {
public:
    virtual ~ShaderViewRefHolder() = default;
    // Main thread; none until a view has received a shader.
    virtual std::shared_ptr<RiviRirezAzorozOzoz> shaderViewRef() const = 0;
    // Main thread; the holder keeps the view strongly.
    virtual void setShaderViewRef(std::shared_ptr<RiviRirezAzorozOzoz> view) = 0;
};

// The first 64 band values, zeros after the last band.
FixedArray64<float> firstSixtyFourBands(const std::vector<float>& bandMagnitudes);

// On the main queue, once per block: gives the holder's view the first 64
// band values. Nothing happens once the holder is gone or while it has no view.
void deliverSpectrum(const std::weak_ptr<ShaderViewRefHolder>& module, const std::vector<float>& bandMagnitudes);
