#pragma once

#include "PathCache.h"
#include "ShaperModel.h"

#include <cmath>

namespace brindlow
{

// The table-based methods (flat edge, one segment, origin sums, anchored sums, exact), tried in
// that order for the pieces the inline Hermite method does not take.
Moments integratePathWithTables (double G, double F, double start, double width, PathCache& cache,
                                 const ShaperModel& model) noexcept;

// The contribution of one straight piece, the operand moving from G to F while t runs over
// [start, start + width] of the sample interval, to the interval's moments of f(x(t)) t^k.
// `rows` are the four Hermite rows of the piece (hermiteMoments<N>.t[j]) or null, which rules
// out the Hermite method. The first method whose conditions hold is used. The Hermite method,
// the common case, is inline: the kernel calls it for every piece of every sample.
inline Moments integratePath (double G, double F, double start, double width, PathCache& cache, const ShaperModel& model,
                              const double (*rows)[4]) noexcept
{
    const double delta = F - G;
    const double absG = std::fabs (G);
    const double absF = std::fabs (F);
    const double absDelta = std::fabs (delta);

    // 1. Hermite: short pieces away from the origin, from the end values and slopes alone.
    if (rows != nullptr && absG < shaperEdge && absF < shaperEdge)
    {
        const double a = absG < absF ? absG : absF;
        if (a >= 0.045 && absDelta <= 0.18 * (a + 0.25))
        {
            const ShaperModel* const m = &model;
            double atG[2];
            if (cache.hermiteValid && cache.hermitePoint == G)
            {
                atG[0] = cache.hermiteValue;
                atG[1] = cache.hermiteSlope;
            }
            else
                valueAndSlope (m, atG, G);
            double atF[2];
            valueAndSlope (m, atF, F);
            cache.hermitePoint = F;
            cache.hermiteValue = atF[0];
            cache.hermiteSlope = atF[1];
            cache.hermiteValid = true;

            const double e[4] = { atG[0], segmentsPerUnit * delta * atG[1], atF[0], segmentsPerUnit * delta * atF[1] };
            return { hermiteWeightedSum (e, rows[0]), hermiteWeightedSum (e, rows[1]), hermiteWeightedSum (e, rows[2]),
                     hermiteWeightedSum (e, rows[3]) };
        }
    }

    return integratePathWithTables (G, F, start, width, cache, model);
}

} // namespace brindlow
