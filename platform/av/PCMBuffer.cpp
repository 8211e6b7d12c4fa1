/*
 * Holds planar float audio of fixed capacity, one zeroed vector per channel; setFrameLength clamps
 * the length to that capacity.
 */
#include "av/Audio.h"

#include <algorithm>

namespace av {

PCMBuffer::PCMBuffer(AudioFormat format, uint32_t frameCapacity)
    : m_format(format)
    , m_capacity(frameCapacity)
{
    m_channels.resize(format.channelCount);
    for (auto& channel : m_channels)
        channel.assign(frameCapacity, 0.0f);
    // The pointers are taken after every vector is sized, so they stay valid.
    for (auto& channel : m_channels)
        m_pointers.push_back(channel.data());
}

void PCMBuffer::setFrameLength(uint32_t frames)
{
    m_length = std::min(frames, m_capacity);
}

}
