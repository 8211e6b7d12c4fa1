/*
 * Converts BGRA to planar 4:2:0 with integer arithmetic, two rows at a time: each luma sample
 * comes from its own pixel, and each chroma sample from the sum of a 2x2 block.
 */
#include "replay/PictureConversion.h"

namespace replay {

// Fixed point, 8 fractional bits: Y = 16 + 0.1826 R + 0.6142 G + 0.0620 B,
// U = 128 - 0.1006 R - 0.3386 G + 0.4392 B, V = 128 + 0.4392 R - 0.3989 G - 0.0403 B.
void convertBGRAToI420(const uint8_t* bgra, size_t bgraStride, int width, int height,
    uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride)
{
    // An odd last row is skipped, and so is an odd last column in the chroma loop; this is why
    // width and height must be even.
    for (int row = 0; row + 1 < height; row += 2) {
        const uint8_t* top = bgra + size_t(row) * bgraStride;
        const uint8_t* bottom = top + bgraStride;
        uint8_t* yTop = y + size_t(row) * yStride;
        uint8_t* yBottom = yTop + yStride;
        for (int x = 0; x < width; ++x) {
            int b0 = top[4 * x], g0 = top[4 * x + 1], r0 = top[4 * x + 2];
            int b1 = bottom[4 * x], g1 = bottom[4 * x + 1], r1 = bottom[4 * x + 2];
            // Adding 128 rounds before the shift, and 16<<8 adds the offset of 16 at the same
            // scale. Black gives 16, and white gives (220*255+128+4096)>>8 = 235.
            yTop[x] = uint8_t((47 * r0 + 157 * g0 + 16 * b0 + 128 + (16 << 8)) >> 8);
            yBottom[x] = uint8_t((47 * r1 + 157 * g1 + 16 * b1 + 128 + (16 << 8)) >> 8);
        }
        uint8_t* uRow = u + size_t(row / 2) * uStride;
        uint8_t* vRow = v + size_t(row / 2) * vStride;
        for (int x = 0; x + 1 < width; x += 2) {
            // Sums of four: the coefficients' scale grows by 4, so shift by 10.
            int b = top[4 * x] + top[4 * x + 4] + bottom[4 * x] + bottom[4 * x + 4];
            int g = top[4 * x + 1] + top[4 * x + 5] + bottom[4 * x + 1] + bottom[4 * x + 5];
            int r = top[4 * x + 2] + top[4 * x + 6] + bottom[4 * x + 2] + bottom[4 * x + 6];
            // Adding 512 rounds at the 10-bit scale. Grey gives exactly 128, because each row of
            // coefficients sums to zero: -26-86+112 and 112-102-10.
            uRow[x / 2] = uint8_t((-26 * r - 86 * g + 112 * b + 512 + (128 << 10)) >> 10);
            vRow[x / 2] = uint8_t((112 * r - 102 * g - 10 * b + 512 + (128 << 10)) >> 10);
        }
    }
}

}
