#pragma once

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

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
#if defined(__SSE__)
    // The processor's conversion rounds as its arithmetic does: halves to
    // even, the default rounding, which nothing here changes. Below the
    // range it gives the lowest value, the saturation wanted; above it too,
    // so that end is chosen apart, without a branch.
    const std::int32_t rounded = _mm_cvtss_si32(_mm_set_ss(value));
    return value >= 2147483648.0f ? std::numeric_limits<std::int32_t>::max() : rounded;
#else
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
#endif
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

// x after `count` rounds of x = x + step, each rounded to single precision,
// without doing them one by one. Between two powers of two the floats are
// evenly spaced, so while the exact sums stay between the same two powers
// every round adds the same whole number of spacings, and a run of rounds
// is one multiplication. The rounds that cross a power of two, or whose
// rounding depends on the parity of x, are done as single float additions,
// so the result is bit for bit the one the plain loop gives.
inline float RepeatedSum(float x, float step, std::int64_t count) {
    // Below 2^-125 the floats (subnormals and the lowest binade) are all
    // 2^-149 apart.
    constexpr int finestExponent = -149;
    constexpr double units24 = 16777216.0;  // 2^24
    constexpr double units23 = 8388608.0;   // 2^23
    while (count > 0) {
        const float next = x + step;
        --count;
        if (next == x) {
            return next;  // the step no longer changes x, now or later
        }
        x = next;
        if (count == 0) {
            break;
        }
        // Where the exact sum may lie for the spacing (2^unit) to hold, in
        // spacings: [low, high], with the open ends excluded.
        int exponent = 0;
        std::frexp(x, &exponent);  // |x| in [2^(exponent-1), 2^exponent)
        int unit = finestExponent;
        double low = -units24;
        double high = units24;
        bool lowOpen = true;
        bool highOpen = true;
        if (std::fabs(x) >= 0x1p-125f) {
            unit = exponent - 24;
            if (x > 0.0f) {
                low = units23;
                lowOpen = false;
            } else {
                high = -units23;
                highOpen = false;
            }
        }
        const double m = std::ldexp(static_cast<double>(x), -unit);        // x in spacings, a whole number
        const double stepUnits = std::ldexp(static_cast<double>(step), -unit);  // exact: a power-of-two scale
        if (std::fabs(stepUnits) >= units24) {
            continue;  // every round leaves the binade
        }
        const double whole = std::floor(stepUnits);
        const double fraction = stepUnits - whole;
        double increment = 0.0;
        if (fraction == 0.5) {
            // A tie: rounding goes to the even multiple, which depends on x.
            // From an even x it always adds the even one of whole, whole + 1.
            if (std::fmod(m, 2.0) != 0.0) {
                continue;
            }
            increment = std::fmod(whole, 2.0) == 0.0 ? whole : whole + 1.0;
        } else {
            increment = fraction < 0.5 ? whole : whole + 1.0;
        }
        const auto mWhole = static_cast<std::int64_t>(m);
        const auto step64 = static_cast<std::int64_t>(increment);
        // Round j (from 0) is exact by the rule when this sum is in range.
        auto fits = [&](std::int64_t j) {
            const double sum = static_cast<double>(mWhole + j * step64) + stepUnits;
            const bool aboveLow = lowOpen ? sum > low : sum >= low;
            const bool belowHigh = highOpen ? sum < high : sum <= high;
            return aboveLow && belowHigh;
        };
        if (!fits(0)) {
            continue;
        }
        if (step64 == 0) {
            return x;  // the sum rounds back to x every time
        }
        // The sums move one way, so the rounds that fit are a prefix: guess
        // its length, then settle it exactly.
        const double room = step64 > 0 ? high - (m + stepUnits) : (m + stepUnits) - low;
        double guess = std::floor(room / std::fabs(increment));
        guess = std::min(std::max(guess, 0.0), static_cast<double>(count));
        auto rounds = static_cast<std::int64_t>(guess);
        while (rounds > 0 && !fits(rounds - 1)) {
            --rounds;
        }
        while (rounds < count && fits(rounds)) {
            ++rounds;
        }
        x = static_cast<float>(std::ldexp(static_cast<double>(mWhole + rounds * step64), unit));
        count -= rounds;
    }
    return x;
}

}  // namespace velmora
