#pragma once

// Independent long-double quadrature of a model's spline, for checking the model's tables and
// the kernel's integrals. Intervals are split at spline nodes (and at +-48), and each piece is
// integrated with 4-point Gauss-Legendre, exact for the cubic times a cubic weight.

#include "ShaperModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace brindlow::reference
{

using Real = long double;

inline Real splineValue (const ShaperModel& model, Real x)
{
    if (x <= -48.0L)
        return model.valueBelow;
    if (x >= 48.0L)
        return model.valueAbove;
    Real u = (x + 48.0L) * 128.0L;
    int i = (int) std::floor (u);
    if (i > 12287)
        i = 12287;
    const Real t = u - (Real) i;
    const SplineSegment& s = model.segments[(std::size_t) i];
    return (Real) s.c0 + t * ((Real) s.c1 + t * ((Real) s.c2 + t * (Real) s.c3));
}

// Gauss-Legendre nodes and weights on [-1, 1].
inline constexpr Real glNode[4] = { -0.861136311594052575224L, -0.339981043584856264803L,
                                    0.339981043584856264803L, 0.861136311594052575224L };
inline constexpr Real glWeight[4] = { 0.347854845137453857373L, 0.652145154862546142627L,
                                      0.652145154862546142627L, 0.347854845137453857373L };

// Break points of the spline between lo and hi (exclusive), ascending.
inline std::vector<Real> breakPoints (Real lo, Real hi)
{
    std::vector<Real> points { lo };
    const Real first = std::ceil ((std::max (lo, -48.0L) + 48.0L) * 128.0L);
    for (Real k = first; k <= 12288.0L; k += 1.0L)
    {
        const Real x = k / 128.0L - 48.0L;
        if (x >= hi)
            break;
        if (x > lo)
            points.push_back (x);
    }
    points.push_back (hi);
    return points;
}

// Integral over x in [a, b] (either order) of f(x) * w(x), w a polynomial of degree <= 3.
template <typename Weight>
Real integrate (const ShaperModel& model, Real a, Real b, Weight w)
{
    const Real sign = a <= b ? 1.0L : -1.0L;
    const Real lo = std::min (a, b);
    const Real hi = std::max (a, b);
    const std::vector<Real> points = breakPoints (lo, hi);
    Real sum = 0.0L;
    for (std::size_t p = 0; p + 1 < points.size(); ++p)
    {
        const Real mid = 0.5L * (points[p] + points[p + 1]);
        const Real half = 0.5L * (points[p + 1] - points[p]);
        for (int g = 0; g < 4; ++g)
        {
            const Real x = mid + half * glNode[g];
            sum += glWeight[g] * half * splineValue (model, x) * w (x);
        }
    }
    return sign * sum;
}

// Normalised moments over [a, b], s measured from a.
inline std::array<Real, 4> moments (const ShaperModel& model, Real a, Real b)
{
    std::array<Real, 4> m {};
    for (int k = 0; k < 4; ++k)
        m[(std::size_t) k] = integrate (model, a, b, [&] (Real x) { return std::pow ((x - a) / (b - a), (Real) k); })
                             / (b - a);
    return m;
}

// Moments over t in [start, start + width] of f along the straight path from G to F, t^k weights:
// the contribution of one piece to the moments of a whole sample interval.
inline std::array<Real, 4> pathMoments (const ShaperModel& model, Real G, Real F, Real start, Real width)
{
    std::array<Real, 4> m {};
    if (G == F)
    {
        const Real v = splineValue (model, G);
        for (int k = 0; k < 4; ++k)
            m[(std::size_t) k] = v * (std::pow (start + width, (Real) (k + 1)) - std::pow (start, (Real) (k + 1))) / (k + 1);
        return m;
    }
    // t = start + width (x - G) / (F - G); dt = width / (F - G) dx.
    const Real scale = width / (F - G);
    for (int k = 0; k < 4; ++k)
        m[(std::size_t) k] = integrate (model, G, F, [&] (Real x) { return std::pow (start + (x - G) * scale, (Real) k); })
                             * scale;
    return m;
}

} // namespace brindlow::reference
