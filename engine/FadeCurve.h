#pragma once

namespace brindlow {

// Weight of the instance faded in, as a cubic Hermite over t = 0..1 from `start` with slope
// `slope` to 1 with slope 0. A fresh fade (0, 0) is the smoothstep 3t² − 2t³; a reversed fade
// continues from the weight and slope it had at the reversal point.
inline float fadeWeight(float t, float start, float slope)
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    return (2.0f * t3 - 3.0f * t2 + 1.0f) * start + (t3 - 2.0f * t2 + t) * slope + (3.0f * t2 - 2.0f * t3);
}

// d/dt of fadeWeight.
inline float fadeWeightSlope(float t, float start, float slope)
{
    const float t2 = t * t;
    return (6.0f * t2 - 6.0f * t) * start + (3.0f * t2 - 4.0f * t + 1.0f) * slope + (6.0f * t - 6.0f * t2);
}

} // namespace brindlow
