#pragma once

#include "ShaperModel.h"

#include <cstdint>

namespace brindlow
{

// Carries the end point's evaluation of one straight piece to the start of the next, for one
// stream of a kernel state. It belongs to one ShaperModel: its owner clears it when the model
// changes.
struct PathCache
{
    double sumsPoint = 0.0;        // where `sums` were last evaluated
    PowerIntegrals sums { 0.0, 0.0, 0.0, 0.0 };
    bool sumsValid = false;
    double anchor = 0.0;           // for sumsForm 64: the anchor position, a multiple of 0.25
    double hermitePoint = 0.0;     // point of the cached value and slope
    double hermiteValue = 0.0;
    double hermiteSlope = 0.0;     // per segment, as valueAndSlope gives it
    bool hermiteValid = false;
    std::int32_t sumsForm = 0;     // 0: relative to the origin; 64: relative to `anchor`
    std::int32_t anchorSegment = 0; // for sumsForm 64: the anchor's segment, a multiple of 32

    void clear() noexcept { *this = PathCache {}; }
};

// Moments of the cubic Hermite basis (value at start, value at end, start tangent, end tangent)
// over N equal pieces of the sample interval: table[j][k][b] = (1/N) * integral over s in [0, 1]
// of ((j + s)/N)^k h_b(s), each the exact rational rounded to the nearest double.
template <int N>
struct HermiteMomentTable
{
    double t[N][4][4];
};

namespace detail
{
// Integral over [0, 1] of s^m h_b(s), times 420 (the lcm of 1..7), as an integer.
constexpr long long hermiteBasisMoment420 (int m, int b)
{
    const long long d1 = 420 / (m + 1), d2 = 420 / (m + 2), d3 = 420 / (m + 3), d4 = 420 / (m + 4);
    switch (b)
    {
        case 0: return 2 * d4 - 3 * d3 + d1;
        case 1: return -2 * d4 + 3 * d3;
        case 2: return d4 - 2 * d3 + d2;
        default: return d4 - d3;
    }
}

template <int N>
constexpr HermiteMomentTable<N> makeHermiteMoments()
{
    constexpr long long binomial[4][4] = { { 1, 0, 0, 0 }, { 1, 1, 0, 0 }, { 1, 2, 1, 0 }, { 1, 3, 3, 1 } };
    HermiteMomentTable<N> table {};
    for (int j = 0; j < N; ++j)
        for (int k = 0; k < 4; ++k)
            for (int b = 0; b < 4; ++b)
            {
                long long numerator = 0;
                for (int m = 0; m <= k; ++m)
                {
                    long long jPower = 1;
                    for (int p = 0; p < k - m; ++p)
                        jPower *= j;
                    numerator += binomial[k][m] * jPower * hermiteBasisMoment420 (m, b);
                }
                long long denominator = 420;
                for (int p = 0; p <= k; ++p)
                    denominator *= N;
                // Both exact in double, so one division rounds the rational correctly.
                table.t[j][k][b] = (double) numerator / (double) denominator;
            }
    return table;
}
} // namespace detail

template <int N>
inline constexpr HermiteMomentTable<N> hermiteMoments = detail::makeHermiteMoments<N>();

} // namespace brindlow
