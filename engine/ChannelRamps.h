#pragma once

#include "Svf.h"

namespace brindlow {

// Control values move once per 16-sample control block and are interpolated inside it, reaching
// `to` exactly at the block's last sample.

// Fraction of base-rate sample i of a run that starts at grid phase `phase`.
inline float baseFraction(int phase, int i)
{
    return static_cast<float>(phase + i + 1) * 0.0625f;
}

struct GainRamp
{
    float from = 0.0f;
    float to = 0.0f;

    float at(float e) const { return from + (to - from) * e; }
    void snap() { from = to; }
};

struct SvfRamp
{
    SvfCoeffs from;
    SvfCoeffs to;

    SvfCoeffs at(float e) const
    {
        return {from.g + (to.g - from.g) * e, from.k + (to.k - from.k) * e, from.m0 + (to.m0 - from.m0) * e,
                from.m1 + (to.m1 - from.m1) * e, from.m2 + (to.m2 - from.m2) * e};
    }
    void snap() { from = to; }
};

// All five members equal; a NaN member makes them unequal.
inline bool svfCoeffsEqual(const SvfCoeffs& a, const SvfCoeffs& b)
{
    return a.g == b.g && a.k == b.k && a.m0 == b.m0 && a.m1 == b.m1 && a.m2 == b.m2;
}

// One step of a ramped section: the factors are formed from the interpolated g and k.
inline float svfRampStep(SvfState& state, const SvfRamp& ramp, float e, float x)
{
    const SvfCoeffs c = ramp.at(e);
    return svfStep(state, svfFactors(c.g, c.k), c, x);
}

} // namespace brindlow
