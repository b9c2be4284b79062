/*
 * Turns a curve, given as value and slope callbacks, into a ShaperModel's tables. It fits one
 * cubic per segment, then builds a binary tree of moments over those cubics and integrals of (s -
 * anchor)^r f(s) for r up to 3. The integrals are kept two ways: as polynomials in each segment's
 * local parameter, and as Kahan-compensated running sums over nodes. The running sums are taken
 * once from the origin node and again from anchors in two interleaved phases. The three table
 * builders read only the segments (the tree also reads valueAbove), so they must run after the
 * segments are filled.
 */
#include "ShaperModelBuild.h"

#include "ShaperCurve.h"
#include "StyleTable.h"

#include <cmath>

namespace brindlow
{

namespace
{
constexpr double h = segmentWidth;

Moments segmentMoments (const SplineSegment& c) noexcept
{
    return cubicMoments (c.c0, c.c1, c.c2, c.c3);
}

// The tree is stored heap-style: the root is at 1, the children of n are at 2n and 2n+1, and the
// leaves start at momentTreeLeaves. Leaves past the last segment hold the constant valueAbove.
// Parents are filled from the highest index down, so both children already exist.
void buildMomentTree (ShaperModel& model)
{
    model.momentTree.assign ((std::size_t) (2 * momentTreeLeaves), Moments { 0.0, 0.0, 0.0, 0.0 });
    auto& tree = model.momentTree;
    for (int i = 0; i < momentTreeLeaves; ++i)
        tree[(std::size_t) (momentTreeLeaves + i)] = i < shaperSegmentCount
                                                         ? segmentMoments (model.segments[(std::size_t) i])
                                                         : constantMoments (model.valueAbove);
    for (int n = momentTreeLeaves - 1; n >= 1; --n)
    {
        const Moments& L = tree[(std::size_t) (2 * n)];
        const Moments& R = tree[(std::size_t) (2 * n + 1)];
        // A parent's moments are integrals of tau^k f over its own unit interval, with the left
        // child on the first half. So m0 is the mean (children 2 and 4 give 3), and m1 = (L.m1 +
        // R.m0 + R.m1)/4.
        tree[(std::size_t) n] = { (L.m0 + R.m0) * 0.5,
                                  (R.m0 + L.m1 + R.m1) * 0.25,
                                  (R.m0 + L.m2 + 2.0 * R.m1 + R.m2) * 0.125,
                                  (R.m0 + L.m3 + 3.0 * R.m1 + 3.0 * R.m2 + R.m3) * 0.0625 };
    }
}

// Coefficients of the integral over a segment of (s - anchor)^r f(s) as polynomials in tau;
// d is the segment's start relative to the anchor.
SegmentPowerPolys powerPolys (const SplineSegment& seg, double d)
{
    static constexpr double binomial[4][4] = { { 1, 0, 0, 0 }, { 1, 1, 0, 0 }, { 1, 2, 1, 0 }, { 1, 3, 3, 1 } };
    // The few powers the terms need, each taken once with pow itself (the same values as a pow per
    // term, for a twentieth of the calls).
    static const double hPower[5] = { 1.0, std::pow (h, 1.0), std::pow (h, 2.0), std::pow (h, 3.0), std::pow (h, 4.0) };
    const double dPower[4] = { std::pow (d, 0.0), std::pow (d, 1.0), std::pow (d, 2.0), std::pow (d, 3.0) };
    const double c[4] = { seg.c0, seg.c1, seg.c2, seg.c3 };
    SegmentPowerPolys out;
    for (double& v : out.c)
        v = 0.0;
    // With s = start + h u, the factor (d + h u)^r expands binomially. Multiplied by the cubic's
    // u^j term and integrated from 0 to tau, it gives h^(m+1) tau^(j+m+1)/(j+m+1). So entry
    // powerPolyOffset[r] + k holds the coefficient of tau^(k+1), and there is no constant term.
    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m <= r; ++m)
                out.c[powerPolyOffset[r] + j + m] +=
                    binomial[r][m] * dPower[r - m] * c[j] * hPower[m + 1] / (double) (j + m + 1);
    return out;
}

// Exact integrals of (s - anchor)^r p(s) over one segment starting at x (relative to the anchor).
PowerIntegrals segmentIntegrals (const Moments& mu, double x) noexcept
{
    // Expands (x + h tau)^r against the moments; with x = 0 each row reduces to h^(r+1) m_r.
    return { h * mu.m0,
             h * (x * mu.m0 + h * mu.m1),
             h * (2.0 * x * h * mu.m1 + x * x * mu.m0 + h * h * mu.m2),
             h * (x * x * x * mu.m0 + 3.0 * x * x * h * mu.m1 + 3.0 * x * h * h * mu.m2 + h * h * h * mu.m3) };
}

// Four running sums, each with its own Kahan compensation.
struct CompensatedSums
{
    double sum[4];
    double comp[4] = { 0.0, 0.0, 0.0, 0.0 };

    explicit CompensatedSums (const PowerIntegrals& start) : sum { start.p0, start.p1, start.p2, start.p3 } {}

    PowerIntegrals add (const PowerIntegrals& v, double sign) noexcept
    {
        const double in[4] = { sign * v.p0, sign * v.p1, sign * v.p2, sign * v.p3 };
        for (int r = 0; r < 4; ++r)
        {
            const double y = in[r] - comp[r];
            const double t = sum[r] + y;
            comp[r] = (t - sum[r]) - y;
            sum[r] = t;
        }
        return { sum[0], sum[1], sum[2], sum[3] };
    }
};

// Accumulates sums[e..E] outward from the anchor node A (sums[A] = 0), the segment integrals
// taken relative to the anchor position.
void accumulateFromAnchor (const ShaperModel& model, std::vector<PowerIntegrals>& sums, int A, int e, int E)
{
    const double anchor = shaperNode (A);
    sums[(std::size_t) A] = { 0.0, 0.0, 0.0, 0.0 };

    // sums[i] ends as the signed integral from node A to node i. Going forward, segment i is added
    // to reach node i+1; going backward, it is subtracted to reach node i. Thus sums[b] - sums[a]
    // gives the integral over nodes a to b for any a and b in e..E.
    CompensatedSums forward (sums[(std::size_t) A]);
    for (int i = A; i < E; ++i)
        sums[(std::size_t) (i + 1)] =
            forward.add (segmentIntegrals (segmentMoments (model.segments[(std::size_t) i]), shaperNode (i) - anchor), 1.0);

    CompensatedSums backward (sums[(std::size_t) A]);
    for (int i = A - 1; i >= e; --i)
        sums[(std::size_t) i] =
            backward.add (segmentIntegrals (segmentMoments (model.segments[(std::size_t) i]), shaperNode (i) - anchor), -1.0);
}

void buildOriginIntegrals (ShaperModel& model)
{
    // Appended in segment order, so the 2 MB are written once rather than zeroed first.
    model.originPolys.clear();
    model.originPolys.reserve ((std::size_t) shaperSegmentCount);
    for (int i = 0; i < shaperSegmentCount; ++i)
        model.originPolys.push_back (powerPolys (model.segments[(std::size_t) i], shaperNode (i)));

    model.originSums.assign ((std::size_t) shaperNodeCount, PowerIntegrals { 0.0, 0.0, 0.0, 0.0 });
    accumulateFromAnchor (model, model.originSums, shaperOriginNode, 0, shaperSegmentCount);
}

void buildAnchorIntegrals (ShaperModel& model)
{
    for (int phase = 0; phase < 2; ++phase)
    {
        auto& sums = model.anchorSums[(std::size_t) phase];
        auto& polys = model.anchorPolys[(std::size_t) phase];
        sums.assign ((std::size_t) shaperNodeCount, PowerIntegrals { 0.0, 0.0, 0.0, 0.0 });
        // The blocks of a phase cover the segments once each, in increasing order.
        polys.clear();
        polys.reserve ((std::size_t) shaperSegmentCount);

        // Phase 0 anchors at 32, 96, ... and phase 1 at 0, 64, 128, ...; each block covers
        // segments A-32 to A+32, clipped to the range. For example, phase 0 gives 0..63 and
        // 64..127, while phase 1 gives 0..31 and 32..95.
        const int firstAnchor = phase == 0 ? 32 : 0;
        for (int A = firstAnchor; A <= shaperSegmentCount; A += 64)
        {
            const int e = A - 32 > 0 ? A - 32 : 0;
            const int E = A + 32 < shaperSegmentCount ? A + 32 : shaperSegmentCount;
            for (int i = e; i < E; ++i)
                polys.push_back (powerPolys (model.segments[(std::size_t) i], shaperNode (i) - shaperNode (A)));
            // Adjacent blocks share a boundary node, such as 64 for anchors 32 and 96. The later
            // block writes it last, so it holds the sum relative to the later anchor.
            accumulateFromAnchor (model, sums, A, e, E);
        }
    }
}
} // namespace

// These are Hermite cubics in tau. For example, y0 = 0, y1 = 1 and d0 = d1 = 0 give c2 = 3 and c3
// = -2, that is 3t² - 2t³, which runs from 0 to 1.
void buildShaperModelFromCurve (ShaperModel& model, CurveFunction value, CurveFunction slope, const void* context)
{
    model.segments.assign ((std::size_t) shaperSegmentCount, SplineSegment { 0.0, 0.0, 0.0, 0.0 });
    model.valueBelow = value (context, -shaperEdge);
    model.valueAbove = value (context, shaperEdge);

    for (int i = 0; i < shaperSegmentCount; ++i)
    {
        const double x0 = (double) i * h - shaperEdge;
        const double x1 = x0 + h;
        const double y0 = value (context, x0);
        const double y1 = value (context, x1);
        // Slopes are multiplied by h because tau spans one segment width.
        const double d0 = slope (context, x0) * h;
        const double d1 = slope (context, x1) * h;
        model.segments[(std::size_t) i] = { y0, d0, 3.0 * (y1 - y0) - 2.0 * d0 - d1, 2.0 * (y0 - y1) + d0 + d1 };
    }

    buildMomentTree (model);
    buildOriginIntegrals (model);
    buildAnchorIntegrals (model);
}

void buildShaperModel (ShaperModel& model, int style, int slopeStyle)
{
    // The lambdas capture nothing, so they convert to CurveFunction and reach both style indices
    // through one context pointer. styles lives until the build that calls them returns.
    struct Styles
    {
        int value;
        int slope;
    };
    const Styles styles { clampStyle (style), clampStyle (slopeStyle) };
    buildShaperModelFromCurve (
        model,
        [] (const void* c, double x) { return shaperCurve (static_cast<const Styles*> (c)->value, x); },
        [] (const void* c, double x) { return shaperCurveSlope (static_cast<const Styles*> (c)->slope, x); },
        &styles);
}

} // namespace brindlow
