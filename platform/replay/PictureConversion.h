#pragma once
// BGRA pictures to the 4:2:0 YUV that H.264 takes: BT.709 coefficients,
// limited range, chroma from the mean of each 2x2 block. Plain integer
// loops the compiler turns into vector code. Any thread.

#include <cstddef>
#include <cstdint>

namespace replay {

// Converts the top-left `width` x `height` pixels (both even) of `bgra`.
void convertBGRAToI420(const uint8_t* bgra, size_t bgraStride, int width, int height,
    uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride);

}
