#pragma once

#include <cmath>

namespace brindlow {

// Designers given a rate that is zero, negative or not finite keep their previous design:
// every formula divides by the rate, and a NaN coefficient would silence the path for good.
inline bool isUsableSampleRate(double sampleRate)
{
    return std::isfinite(sampleRate) && sampleRate > 0.0;
}

} // namespace brindlow
