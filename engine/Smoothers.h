#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace brindlow {

// Two one-pole stages in series, snapping onto the target once both are close enough, so
// that designs keyed on exact equality of the smoothed value stop being redone.
struct SnapSmoother
{
    static constexpr float snapTolerance = 1e-6f; // what every engine caller snaps within

    double stage1 = 0.0;
    double coeff1 = 0.0; // retention per step; 0 jumps to the target at once
    double stage2 = 0.0;
    double coeff2 = 0.0;

    // Inline: the mix and Auto Gain runs call it once per sample.
    float next(float target, float tolerance)
    {
        const double d = target;
        // Settled on a finite target: the steps below would move neither stage off it and snap
        // both to it, so they end as here. Most calls find the smoother settled.
        if (stage1 == d && stage2 == d && std::fabs(d) <= std::numeric_limits<double>::max())
        {
            stage1 = d;
            stage2 = d;
            return target;
        }
        stage1 = (stage1 - d) * coeff1 + d;
        if (std::max(std::fabs(d), 1.0) * 1e-12 >= std::fabs(stage1 - d))
            stage1 = d;

        // The second stage follows the first one as the float it would be stored as.
        const double f = static_cast<double>(static_cast<float>(stage1));
        stage2 = (stage2 - f) * coeff2 + f;
        if (std::max(std::fabs(f), 1.0) * 1e-12 >= std::fabs(stage2 - f))
            stage2 = f;

        const float out = static_cast<float>(stage2);
        if (tolerance > std::fabs(out - target) && static_cast<double>(tolerance) > std::fabs(stage1 - d))
        {
            stage1 = d;
            stage2 = d;
            return target;
        }
        return out;
    }

    void setCoefficients(double coefficient)
    {
        coeff1 = coefficient;
        coeff2 = coefficient;
    }

    void setValue(double value)
    {
        stage1 = value;
        stage2 = value;
    }
};

} // namespace brindlow
