#include "OnePole.h"

#include <cmath>

namespace brindlow {

OnePoleStep onePoleStep(double interval, double tau)
{
    const double c = interval / tau;
    OnePoleStep step;
    if (c <= 0.05)
    {
        // Series of (e^(−c) − 1 + c)/c to the c^7 term: for intervals much shorter than τ,
        // 1 − e^(−c) and interval − τ·gain would lose their digits to cancellation.
        const double d =
            ((((((c / 40320.0 - 1.0 / 5040.0) * c + 1.0 / 720.0) * c - 1.0 / 120.0) * c + 1.0 / 24.0) * c
              - 1.0 / 6.0) * c + 1.0 / 2.0) * c;
        step.gain = (1.0 - d) * c;
        step.slopeGain = d * interval;
    }
    else
    {
        step.gain = -std::expm1(-c);
        step.slopeGain = interval - step.gain * tau;
    }
    return step;
}

void setFollowerTimes(FollowerTimes& out, double attackTime, double releaseTime)
{
    out.attackTime = attackTime;
    out.attack = onePoleStep(1.0, attackTime);
    out.releaseTime = releaseTime;
    out.release = onePoleStep(1.0, releaseTime);
}

} // namespace brindlow
