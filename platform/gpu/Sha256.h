#pragma once
// SHA-256, for naming cached compiler outputs by their inputs. Any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace gpu {

class Sha256 {
public:
    Sha256();
    Sha256& update(std::string_view data);
    // Lowercase hex of the digest; the object is spent afterwards.
    std::string hexDigest();

private:
    void block(const uint8_t* p);
    uint32_t m_h[8];
    uint8_t m_buffer[64];
    size_t m_buffered = 0;
    uint64_t m_length = 0;
};

}
