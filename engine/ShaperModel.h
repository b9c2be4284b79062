#pragma once

#include <array>
#include <vector>

namespace brindlow
{

// The curve's cubic Hermite spline covers [-48, 48) with 128 segments per unit; beyond it the
// curve is held flat at its edge values.
inline constexpr int shaperSegmentCount = 12288;
inline constexpr int shaperNodeCount = shaperSegmentCount + 1;
inline constexpr int shaperOriginNode = 6144;
inline constexpr double shaperEdge = 48.0;
inline constexpr double segmentsPerUnit = 128.0;
inline constexpr double segmentWidth = 1.0 / 128.0;
inline constexpr int momentTreeLeaves = 16384;

// p(t) = c0 + c1 t + c2 t^2 + c3 t^3 over one segment, t in [0, 1).
struct alignas (32) SplineSegment
{
    double c0, c1, c2, c3;
};

// Normalised moments of a function over an interval: m_k = mean of g(x) s^k, s running 0..1.
struct Moments
{
    double m0, m1, m2, m3;
};

// Integrals from an anchor to a node of (s - anchor)^r f(s), r = 0..3.
struct PowerIntegrals
{
    double p0, p1, p2, p3;
};

// Per segment, the coefficients of tau^1 .. tau^(4+r) of the integral from the segment's start
// node over tau/128 of (s - anchor)^r f(s), for r = 0..3 in blocks at offsets 0, 4, 9, 15.
struct SegmentPowerPolys
{
    double c[22];
};

inline constexpr int powerPolyOffset[4] = { 0, 4, 9, 15 };

struct ShaperModel
{
    std::vector<SplineSegment> segments;
    double valueBelow = 0.0;
    double valueAbove = 0.0;
    // Complete tree over 16384 leaves (node n has children 2n, 2n + 1; leaf of segment i is node
    // 16384 + i; leaves past the last segment hold the flat upper value; node 0 is unused).
    std::vector<Moments> momentTree;
    // Phase 0 anchors sit at nodes 32 + 64k, phase 1 at nodes 64k; each serves +-32 nodes.
    std::array<std::vector<PowerIntegrals>, 2> anchorSums;
    std::array<std::vector<SegmentPowerPolys>, 2> anchorPolys;
    std::vector<PowerIntegrals> originSums;
    std::vector<SegmentPowerPolys> originPolys;

    // f(x), flat beyond +-48.
    double value (double x) const;

    // Moments of f over the interval from a to b, s measured from a toward b (a may exceed b).
    Moments moments (double a, double b) const;

    // Moments over the sample interval of the polyline through N + 1 equally spaced points, when
    // all points lie in one spline segment; false (out untouched) otherwise. N is 4, 8 or 16.
    template <int N>
    bool polylineMoments (const double (&points)[N + 1], Moments& out) const;
};

// Position of node i (0..12288).
constexpr double shaperNode (int i) noexcept
{
    return (double) i * segmentWidth - shaperEdge;
}

// Moments over [0, 1] of q0 + q1 s + q2 s^2 + q3 s^3.
inline Moments cubicMoments (double q0, double q1, double q2, double q3) noexcept
{
    return { q0 / 1.0 + q1 / 2.0 + q2 / 3.0 + q3 / 4.0,
             q0 / 2.0 + q1 / 3.0 + q2 / 4.0 + q3 / 5.0,
             q0 / 3.0 + q1 / 4.0 + q2 / 5.0 + q3 / 6.0,
             q0 / 4.0 + q1 / 5.0 + q2 / 6.0 + q3 / 7.0 };
}

// Moments of a segment's cubic along a straight path that starts at local coordinate u0 and
// moves by du (in segment units), s running 0..1 along the path.
inline Moments pathSegmentMoments (const SplineSegment& c, double u0, double du) noexcept
{
    const double p0 = ((c.c3 * u0 + c.c2) * u0 + c.c1) * u0 + c.c0;
    const double p1 = ((2.0 * c.c2 + 3.0 * c.c3 * u0) * u0 + c.c1) * du;
    const double p2 = (3.0 * c.c3 * u0 + c.c2) * (du * du);
    const double p3 = c.c3 * (du * du * du);
    return cubicMoments (p0, p1, p2, p3);
}

// Converts a position counted in segments to a table index in 0..last. The clamp comes first so
// that NaN (to 0) and huge operands never turn into an out-of-range index.
inline int clampedIndex (double u, int last) noexcept
{
    if (! (u >= 0.0))
        return 0;
    if (u >= (double) last)
        return last;
    return (int) u;
}

// Segment holding x: min(floor((x + 48) * 128), 12287), NaN-safe.
inline int segmentIndex (double x) noexcept
{
    return clampedIndex ((x + shaperEdge) * segmentsPerUnit, shaperSegmentCount - 1);
}

// out[0] = p(t) and out[1] = dp/dt (per segment; df/dx = 128 dp/dt) of the segment holding x.
// Callers pass -48 <= x < 48; anything else reads an edge segment rather than out of range.
inline void valueAndSlope (const ShaperModel* const& model, double out[2], double x) noexcept
{
    const double u = (x + shaperEdge) * segmentsPerUnit;
    const int i = clampedIndex (u, shaperSegmentCount - 1);
    const double t = u - (double) i;
    const SplineSegment& s = model->segments[(std::size_t) i];
    out[0] = ((s.c3 * t + s.c2) * t + s.c1) * t + s.c0;
    out[1] = (3.0 * s.c3 * t + 2.0 * s.c2) * t + s.c1;
}

inline Moments constantMoments (double v) noexcept
{
    return { v, v / 2.0, v / 3.0, v / 4.0 };
}

inline void addMoments (Moments& total, const Moments& piece) noexcept
{
    total.m0 += piece.m0;
    total.m1 += piece.m1;
    total.m2 += piece.m2;
    total.m3 += piece.m3;
}

// Contribution of a piece starting at S with width W (in the outer interval's normalised
// coordinate) whose own moments are mu. With a point and a length instead, the same formulas
// give the raw integrals of s^k g(s) over [S, S + W].
inline Moments subrangeMomentsAlways (const Moments& mu, double start, double width) noexcept
{
    const double S = start;
    const double W = width;
    const double S2 = S * S;
    const double W2 = W * W;
    return { W * mu.m0,
             W * (S * mu.m0 + W * mu.m1),
             W * (S2 * mu.m0 + 2.0 * S * W * mu.m1 + W2 * mu.m2),
             W * (S2 * S * mu.m0 + 3.0 * S2 * W * mu.m1 + 3.0 * S * W2 * mu.m2 + W2 * W * mu.m3) };
}

inline Moments subrangeMoments (const Moments& mu, double start, double width) noexcept
{
    if (start == 0.0 && width == 1.0)
        return mu;
    return subrangeMomentsAlways (mu, start, width);
}

// e = (f(start), (end - start) f'(start), f(end), (end - start) f'(end)); the weight row is
// ordered (f(start), f(end), start tangent, end tangent).
inline double hermiteWeightedSum (const double (&e)[4], const double (&w)[4]) noexcept
{
    return (e[3] * w[3] + e[2] * w[1]) + (e[1] * w[2] + e[0] * w[0]);
}

template <int N>
inline bool ShaperModel::polylineMoments (const double (&points)[N + 1], Moments& out) const
{
    for (int j = 0; j <= N; ++j)
        if (! (points[j] >= -shaperEdge && points[j] < shaperEdge))
            return false;
    const int i = segmentIndex (points[0]);
    for (int j = 1; j <= N; ++j)
        if (segmentIndex (points[j]) != i)
            return false;

    const SplineSegment& c = segments[(std::size_t) i];
    Moments M { 0.0, 0.0, 0.0, 0.0 };
    for (int j = 0; j < N; ++j)
    {
        const double u0 = (points[j] + shaperEdge) * segmentsPerUnit - (double) i;
        const double du = (points[j + 1] - points[j]) * segmentsPerUnit;
        const Moments q = pathSegmentMoments (c, u0, du);
        const double jj = (double) j;
        M.m0 += q.m0;
        M.m1 += jj * q.m0 + q.m1;
        M.m2 += jj * jj * q.m0 + 2.0 * jj * q.m1 + q.m2;
        M.m3 += jj * jj * jj * q.m0 + 3.0 * jj * jj * q.m1 + 3.0 * jj * q.m2 + q.m3;
    }
    constexpr double n1 = 1.0 / N;
    constexpr double n2 = n1 * n1;
    constexpr double n3 = n2 * n1;
    constexpr double n4 = n3 * n1;
    out = { M.m0 * n1, M.m1 * n2, M.m2 * n3, M.m3 * n4 };
    return true;
}

} // namespace brindlow
