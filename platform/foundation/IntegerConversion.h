#pragma once
// Numbers from JavaScript (doubles) as C++ integers. Only an integral number
// inside the type's range converts. The range is checked against powers of
// two, which doubles hold exactly: a check against double(INT64_MAX) lets
// 2^63 through, since that bound rounds up to 2^63, and the cast is then
// undefined.

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>

namespace foundation {

// Any thread. Whether `n` is finite and has no fractional part.
inline bool isIntegralNumber(double n)
{
    return std::isfinite(n) && std::trunc(n) == n;
}

// Any thread. Whether an integral `n` lies within T's range.
template<std::integral T>
bool isInIntegerRange(double n)
{
    const double end = std::ldexp(1.0, std::numeric_limits<T>::digits); // max() + 1
    const double lowest = std::is_signed_v<T> ? -end : 0.0;
    return n >= lowest && n < end;
}

// Any thread. `n` as T when it is integral and in T's range; nothing otherwise.
template<std::integral T>
std::optional<T> exactInteger(double n)
{
    if (!isIntegralNumber(n) || !isInIntegerRange<T>(n))
        return std::nullopt;
    return static_cast<T>(n);
}

}
