/*
 * Builds a version-4 UUID from 128 bits of a per-thread Mersenne Twister, which is seeded once
 * from std::random_device.
 */
#include "UUID.h"

#include <random>

namespace foundation {

std::string makeUUIDString()
{
    thread_local std::mt19937_64 rng { std::random_device {}() };
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        uint64_t r = rng();
        for (int j = 0; j < 8; ++j)
            bytes[i + j] = static_cast<unsigned char>(r >> (8 * j));
    }
    // Sets the version-4 and RFC 4122 variant bits. The variant digit is then 8, 9, A or B.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, giving 8-4-4-4-12 hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

}
