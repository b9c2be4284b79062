#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace brindlow {

// log10 of a float, the same float as std::log10(float) from the C library this engine is built
// against: log10f splits off the exponent, takes the natural log of the mantissa brought into
// [0.5, 2) and scales it by two float constants. Doing those steps here with logf skips
// log10f's wrapper and its own classification, which cost more than the logarithm itself in Auto
// Gain's per-sample measurement. Zero, subnormals, negatives, infinities and NaN go to log10f.
// FloatLog10Test holds the two equal over every positive normal float, so a C library whose
// log10f takes other steps shows there before it moves an output.
inline float floatLog10(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if (bits - 0x00800000u >= 0x7f000000u)
        return std::log10(x);
    constexpr float inverseLn10 = 4.3429449201e-01f;  // 0x3ede5bd9
    constexpr float log10Of2High = 3.0102920532e-01f; // 0x3e9a2080
    constexpr float log10Of2Low = 7.9034151668e-07f;  // 0x355427db
    const std::int32_t k = static_cast<std::int32_t>(bits >> 23) - 127;
    const std::int32_t below = k < 0 ? 1 : 0; // the mantissa goes to [0.5, 1) with one more exponent
    const std::uint32_t mantissaBits =
        (bits & 0x007fffffu) | (static_cast<std::uint32_t>(0x7f - below) << 23);
    float mantissa;
    std::memcpy(&mantissa, &mantissaBits, sizeof mantissa);
    const float y = static_cast<float>(k + below);
    const float z = y * log10Of2Low + inverseLn10 * std::log(mantissa);
    return z + y * log10Of2High;
}

} // namespace brindlow
