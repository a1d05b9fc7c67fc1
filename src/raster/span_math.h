#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

// The triangle is exact to the pixel only when every float operation is the
// plain IEEE single-precision one: no wider intermediates, no reassociation.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in single precision");
#if defined(__FAST_MATH__)
#error "velmora's span fill needs exact IEEE arithmetic; build without -ffast-math"
#endif

namespace velmora {

// Nearest whole number, halves to the even neighbour (0.5 -> 0, 1.5 -> 2,
// 2.5 -> 2), saturated to the 32-bit range so no span end is ever undefined.
inline std::int32_t RoundHalfEven(float value) {
    if (value >= 2147483648.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    // Below 2^23 a float can hold a fraction. Adding 2^23 pushes the fraction
    // out of the mantissa, and the addition itself rounds halves to even.
    constexpr float fractionless = 8388608.0f;
    if (std::fabs(value) < fractionless) {
        const float shift = std::copysign(fractionless, value);
        value = (value + shift) - shift;
    }
    return static_cast<std::int32_t>(value);
}

// dx / dy rounded once to single precision; 0 for a horizontal edge.
// Differences come in 64 bits, so corners anywhere in the 32-bit range work.
inline float EdgeSlope(std::int64_t dx, std::int64_t dy) {
    if (dy == 0) {
        return 0.0f;
    }
    // |dx|, |dy| < 2^33, so both convert to double exactly.
    const double dxd = static_cast<double>(dx);
    const double dyd = static_cast<double>(dy);
    const double quotient = dxd / dyd;
    const float nearest = static_cast<float>(quotient);
    if (static_cast<double>(nearest) == quotient) {
        return nearest;
    }
    // Rounding to double and then to float differs from rounding once only
    // when the double lands exactly halfway between two floats; then the
    // exact remainder says which side the true quotient is on.
    const float beyond = std::nextafter(nearest, quotient > static_cast<double>(nearest)
                                                     ? std::numeric_limits<float>::infinity()
                                                     : -std::numeric_limits<float>::infinity());
    const double halfway = (static_cast<double>(nearest) + static_cast<double>(beyond)) / 2.0;
    if (quotient != halfway) {
        return nearest;
    }
    const double remainder = std::fma(-halfway, dyd, dxd);  // dx - halfway * dy, exactly signed
    if (remainder == 0.0) {
        return nearest;  // a true tie: the conversion already chose the even one
    }
    const bool trueIsAbove = (remainder > 0.0) == (dyd > 0.0);
    const float above = nearest > beyond ? nearest : beyond;
    const float below = nearest > beyond ? beyond : nearest;
    return trueIsAbove ? above : below;
}

}  // namespace velmora
