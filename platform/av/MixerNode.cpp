#include "av/MixerNodeImpl.h"

#include "foundation/Console.h"

#include <cstring>

namespace av {
namespace {

foundation::Error mixerError(AudioEngineError code, const std::string& description)
{
    return foundation::Error::make(AudioEngineErrorDomain, static_cast<long>(code), description);
}

void checkBus(int bus)
{
    if (bus != 0)
        throw mixerError(AudioEngineError::InvalidBus, "The mixer has one output bus, 0; there is no bus " + std::to_string(bus) + ".");
}

}

AudioFormat MixerNode::outputFormat(int bus) const
{
    checkBus(bus);
    return m_impl->format;
}

void MixerNode::installTap(int bus, uint32_t frameCount, TapBlock block)
{
    checkBus(bus);
    if (frameCount == 0 || frameCount > MaxTapFrames)
        throw mixerError(AudioEngineError::InvalidTap, "A tap takes blocks of 1 to " + std::to_string(MaxTapFrames) + " frames, not " + std::to_string(frameCount) + ".");
    if (!block)
        throw mixerError(AudioEngineError::InvalidTap, "A tap needs a block to call.");
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->tap)
        throw mixerError(AudioEngineError::InvalidTap, "Bus 0 of the mixer already has a tap.");
    m_impl->tap = Impl::Tap { m_impl->nextTapId++, frameCount, std::make_shared<TapBlock>(std::move(block)) };
}

void MixerNode::removeTap(int bus)
{
    checkBus(bus);
    std::unique_lock lock(m_impl->mutex);
    if (!m_impl->tap)
        return;
    uint64_t id = m_impl->tap->id;
    m_impl->tap.reset();
    if (!m_impl->tapThread->isCurrent())
        m_impl->delivered.wait(lock, [&] { return m_impl->deliveringTapId != id; });
}

bool MixerNode::Impl::capture(const float* const* channels, uint32_t frames, int64_t sampleTime)
{
    uint64_t tapId = 0;
    uint32_t frameCount = 0;
    {
        std::lock_guard lock(mutex);
        if (tap) {
            tapId = tap->id;
            frameCount = tap->frameCount;
        }
    }
    if (tapId != m_fillingTapId) {
        m_fillingTapId = tapId;
        m_filling.reset();
    }
    if (!tapId)
        return false;

    bool handedOver = false;
    for (uint32_t done = 0; done < frames;) {
        if (!m_filling) {
            m_filling = std::make_shared<PCMBuffer>(format, frameCount);
            m_fillingStart = sampleTime + done;
        }
        uint32_t filled = m_filling->frameLength();
        uint32_t run = std::min(frames - done, frameCount - filled);
        for (uint32_t c = 0; c < format.channelCount; ++c)
            std::memcpy(m_filling->floatChannelData()[c] + filled, channels[c] + done, run * sizeof(float));
        m_filling->setFrameLength(filled + run);
        done += run;
        if (m_filling->frameLength() == frameCount) {
            std::weak_ptr<Impl> self = weak_from_this();
            tapThread->post([self, tapId, buffer = std::move(m_filling), when = AudioTime { m_fillingStart, format.sampleRate }] {
                if (auto mixer = self.lock())
                    mixer->deliver(tapId, buffer, when);
            });
            m_filling.reset();
            handedOver = true;
        }
    }
    return handedOver;
}

void MixerNode::Impl::resetCapture()
{
    m_filling.reset();
    m_fillingTapId = 0;
}

void MixerNode::Impl::deliver(uint64_t tapId, const std::shared_ptr<PCMBuffer>& buffer, AudioTime when)
{
    std::shared_ptr<TapBlock> block;
    {
        std::lock_guard lock(mutex);
        if (!tap || tap->id != tapId)
            return; // removed since: its blocks go with it
        block = tap->block;
        deliveringTapId = tapId;
    }
    try {
        (*block)(buffer, when);
    } catch (const std::exception& error) {
        foundation::printDiagnostic(std::string("audio tap block threw: ") + error.what());
    } catch (...) {
        foundation::printDiagnostic("audio tap block threw");
    }
    std::lock_guard lock(mutex);
    deliveringTapId = 0;
    delivered.notify_all();
}

}
