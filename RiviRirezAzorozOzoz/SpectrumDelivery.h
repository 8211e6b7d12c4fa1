#pragma once
// The hand-off of each analysed block's band values to the shader view that
// last received a "shader" property. Main thread.

#include "RiviRirezAzorozOzoz.h"
#include "Uniforms.h"

#include <atomic>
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

// The band values waiting for the main queue: only the latest block's. While
// a hand-off is queued, newer blocks replace what it will deliver instead of
// queueing their own, so a main thread that is slower than the blocks (or
// asleep: each queued block wakes it) gets one hand-off per turn.
class PendingSpectrum {
public:
    // Tap thread: keeps these bands as the latest; true when no hand-off is
    // queued, so the caller queues one.
    bool offer(std::vector<float> bandMagnitudes);
    // Main thread, in the queued hand-off: the latest bands, or nothing when
    // an earlier hand-off took them.
    std::shared_ptr<const std::vector<float>> take();

private:
    std::atomic<std::shared_ptr<const std::vector<float>>> m_latest;
    std::atomic<bool> m_queued { false };
};
