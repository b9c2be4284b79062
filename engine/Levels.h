#pragma once

#include <cmath>

namespace brindlow {

// A loudness power counts as present above the smallest normal float.
inline constexpr float smallestNormal = 1.1754944e-38f;

// Gain of a level in dB, in single precision; exactly 1 at 0 dB.
inline float decibelGain(float db)
{
    return db == 0.0f ? 1.0f : std::pow(10.0f, 0.05f * db);
}

} // namespace brindlow
