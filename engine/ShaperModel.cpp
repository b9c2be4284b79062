/*
 * Evaluates the shaper curve and integrates it over an interval. value reads one spline segment.
 * moments splits an interval into a flat part below -48, a partial first segment, whole segments
 * summed from momentTree in aligned power-of-two blocks, a partial last segment and a flat part
 * above 48. subrangeMomentsAlways places each piece's own moments into the interval's normalised
 * coordinate, and addMoments sums them, so the result is only as right as momentTree's agreement
 * with segments.
 */
#include "ShaperModel.h"

#include <bit>

namespace brindlow
{

namespace
{
// The segment's cubic re-expanded over the part that starts at local coordinate D and is W
// segment widths long.
Moments partialSegmentMoments (const SplineSegment& c, double D, double W) noexcept
{
    // q0..q3 are p(D), W p'(D), W^2 p''(D)/2 and W^3 c3: the cubic rewritten as p(D + W s) for s
    // running 0..1.
    const double q0 = ((c.c3 * D + c.c2) * D + c.c1) * D + c.c0;
    const double q1 = W * ((3.0 * c.c3 * D + 2.0 * c.c2) * D + c.c1);
    const double q2 = W * W * (c.c2 + 3.0 * c.c3 * D);
    const double q3 = W * W * W * c.c3;
    return cubicMoments (q0, q1, q2, q3);
}

} // namespace

double ShaperModel::value (double x) const
{
    if (x <= -shaperEdge)
        return valueBelow;
    if (x >= shaperEdge)
        return valueAbove;
    const double u = (x + shaperEdge) * segmentsPerUnit;
    const int i = clampedIndex (u, shaperSegmentCount - 1);
    const double t = u - (double) i;
    const SplineSegment& s = segments[(std::size_t) i];
    return ((s.c3 * t + s.c2) * t + s.c1) * t + s.c0;
}

Moments ShaperModel::moments (double a, double b) const
{
    // A zero-length interval has no width to normalise by, so it takes the moments of the point
    // value.
    if (a == b)
        return constantMoments (value (a));

    const double lo = a < b ? a : b;
    const double hi = a < b ? b : a;
    // e turns curve distances into the 0..1 coordinate s that every piece below is placed in.
    const double e = 1.0 / (hi - lo);
    Moments M { 0.0, 0.0, 0.0, 0.0 };

    if (lo < -shaperEdge)
    {
        const double end = hi < -shaperEdge ? hi : -shaperEdge;
        addMoments (M, subrangeMomentsAlways (constantMoments (valueBelow), 0.0, (end - lo) * e));
    }

    const double m = hi < shaperEdge ? hi : shaperEdge;
    const double o = lo > -shaperEdge ? lo : -shaperEdge;
    if (m > o)
    {
        const int i = clampedIndex ((o + shaperEdge) * segmentsPerUnit, shaperSegmentCount - 1);
        const double xi = shaperNode (i);
        const double segmentEnd = xi + segmentWidth;
        // The first piece ends at the segment's end or at m, whichever comes first.
        const double w = segmentEnd < m ? segmentEnd : m;
        addMoments (M, subrangeMomentsAlways (partialSegmentMoments (segments[(std::size_t) i],
                                                                     (o - xi) * segmentsPerUnit,
                                                                     (w - o) * segmentsPerUnit),
                                              (o - lo) * e, (w - o) * e));

        if (m > w)
        {
            // E can reach 12288 when m is the upper edge; then the partial tail below is skipped.
            const int E = clampedIndex ((m + shaperEdge) * segmentsPerUnit, shaperSegmentCount);
            // Whole segments, greedily in the largest aligned tree blocks that fit.
            for (int t = i + 1; t < E;)
            {
                // Each block is the largest 2^J that starts aligned at t and fits before E. For t
                // = 4 and E = 13 this takes leaves 4..7 and 8..11 (J = 2), then leaf 12 (J = 0).
                // Shifting leaf t + 16384 right by J gives the tree node holding those 2^J leaves.
                const int alignBits = t == 0 ? 32 : std::countr_zero ((unsigned) t);
                const int fitBits = std::bit_width ((unsigned) (E - t)) - 1;
                const int J = alignBits < fitBits ? alignBits : fitBits;
                const int node = (t + momentTreeLeaves) >> J;
                const double blockWidth = (double) (1 << J);
                addMoments (M, subrangeMomentsAlways (momentTree[(std::size_t) node],
                                                      (shaperNode (t) - lo) * e,
                                                      blockWidth * e / segmentsPerUnit));
                t += 1 << J;
            }

            const double xE = shaperNode (E);
            if (E < shaperSegmentCount && m > xE)
                addMoments (M, subrangeMomentsAlways (partialSegmentMoments (segments[(std::size_t) E],
                                                                             0.0,
                                                                             (m - xE) * segmentsPerUnit),
                                                      (xE - lo) * e, (m - xE) * e));
        }
    }

    if (hi > shaperEdge)
    {
        const double begin = lo > shaperEdge ? lo : shaperEdge;
        addMoments (M, subrangeMomentsAlways (constantMoments (valueAbove), (begin - lo) * e, (hi - begin) * e));
    }

    // For a > b, s runs from hi down to lo, so each moment is re-expanded in 1 - s: m1' = m0 - m1,
    // and the higher ones follow by the binomial.
    if (a > b)
        return { M.m0, M.m0 - M.m1, M.m0 - 2.0 * M.m1 + M.m2, M.m0 - 3.0 * M.m1 + 3.0 * M.m2 - M.m3 };
    return M;
}


} // namespace brindlow
