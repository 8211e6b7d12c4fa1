/*
 * Allocates one zero-filled plane of width * height bytes, with rows packed and no padding.
 */
#include "PixelBuffer.h"

namespace vision {

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height)
    : m_format(format)
    , m_width(width)
    , m_height(height)
    , m_bytesPerRow(static_cast<size_t>(width))
    , m_data(m_bytesPerRow * static_cast<size_t>(height))
{
}

}
