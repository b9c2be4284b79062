#include "Smoothers.h"

#include <algorithm>
#include <cmath>

namespace brindlow {

float SnapSmoother::next(float target, float tolerance)
{
    const double d = target;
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

} // namespace brindlow
