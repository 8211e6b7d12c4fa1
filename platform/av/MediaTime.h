#pragma once
// A time as media files keep it: a count of ticks at a time scale (ticks per
// second). A time can be invalid (nothing known) or indefinite (no end, such
// as a stream still growing). Plain value; any thread.

#include <cmath>
#include <cstdint>
#include <limits>

namespace av {

struct MediaTime {
    enum Flags : uint32_t {
        Valid = 1u << 0,
        Indefinite = 1u << 4,
    };

    int64_t value { 0 };
    int32_t timescale { 0 };
    uint32_t flags { 0 };

    static constexpr MediaTime make(int64_t value, int32_t timescale)
    {
        return timescale > 0 ? MediaTime { value, timescale, Valid } : invalid();
    }
    static constexpr MediaTime invalid() { return MediaTime {}; }
    static constexpr MediaTime indefinite() { return MediaTime { 0, 0, Valid | Indefinite }; }

    constexpr bool isValid() const { return (flags & Valid) && !(flags & Indefinite) && timescale > 0; }
    constexpr bool isIndefinite() const { return (flags & Valid) && (flags & Indefinite); }

    // The time in seconds; NaN for an invalid or indefinite time.
    double seconds() const
    {
        if (!isValid())
            return std::numeric_limits<double>::quiet_NaN();
        return static_cast<double>(value) / static_cast<double>(timescale);
    }

    bool operator==(const MediaTime&) const = default;
};

// The seconds of a time as a double: NaN when it is invalid or indefinite.
inline double mediaTimeSeconds(const MediaTime& time) { return time.seconds(); }

}
