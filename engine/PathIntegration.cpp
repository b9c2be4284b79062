/*
 * Computes the moments of the shaper along a straight path from G to F, taken over a subrange of
 * the interval given by start and width. It tries the cases in order: both ends on one flat edge,
 * both ends in one spline segment in closed form, power integrals from the origin tables, power
 * integrals from a nearby anchor, and finally model.moments. The PathCache passes the power
 * integrals at F on to the next piece, which starts at that F. They are reused only when the
 * cached point equals the new G exactly and the cached form (0 for origin, 64 for anchored)
 * matches the case that takes them.
 */
#include "PathIntegration.h"

#include <cmath>

namespace brindlow
{

namespace
{
// A piece uses the anchored tables only if both of its ends lie within this distance of the
// anchor.
constexpr double anchorWindow = 0.25;

PowerIntegrals plus (const PowerIntegrals& a, const Moments& b) noexcept
{
    return { a.p0 + b.m0, a.p1 + b.m1, a.p2 + b.m2, a.p3 + b.m3 };
}

// Node sums plus the segment's polynomials at tau.
PowerIntegrals tableIntegrals (const PowerIntegrals& sums, const SegmentPowerPolys& polys, double tau) noexcept
{
    double value[4];
    for (int r = 0; r < 4; ++r)
    {
        const double* c = polys.c + powerPolyOffset[r];
        double p = 0.0;
        // Horner from degree 3 + r down, multiplying by tau at every step, so the polynomial has
        // no constant term: at tau = 0 the result is just the node sums.
        for (int i = 3 + r; i >= 0; --i)
            p = (p + c[i]) * tau;
        value[r] = p;
    }
    return { sums.p0 + value[0], sums.p1 + value[1], sums.p2 + value[2], sums.p3 + value[3] };
}

// Integrals of s^r f(s) from 0 to x; flat beyond +-48.
PowerIntegrals originIntegrals (const ShaperModel& model, double x) noexcept
{
    // Beyond the edges the function is constant, so the result is the edge's node sum plus the
    // constant's moments from the edge out to x.
    if (x <= -shaperEdge)
        return plus (model.originSums.front(),
                     subrangeMomentsAlways (constantMoments (model.valueBelow), -shaperEdge, x + shaperEdge));
    if (x >= shaperEdge)
        return plus (model.originSums.back(),
                     subrangeMomentsAlways (constantMoments (model.valueAbove), shaperEdge, x - shaperEdge));
    const double u = segmentsPerUnit * x + (double) shaperOriginNode;
    const int n = clampedIndex (u, shaperSegmentCount - 1);
    const double tau = segmentsPerUnit * x - (double) (n - shaperOriginNode);
    return tableIntegrals (model.originSums[(std::size_t) n], model.originPolys[(std::size_t) n], tau);
}

// Integrals of (s - anchor)^r f(s) from the anchor of segment S to x, -48 <= x <= 48.
PowerIntegrals anchoredIntegrals (const ShaperModel& model, int S, double x) noexcept
{
    // S is always a multiple of 32. Phase 1 selects the tables anchored at multiples of 64, and
    // phase 0 those between them. The segment index is held to S + 31 or the last segment.
    const int phase = S % 64 == 0 ? 1 : 0;
    const int last = S + 32 < shaperSegmentCount ? S + 31 : shaperSegmentCount - 1;
    const int n = clampedIndex (segmentsPerUnit * x + (double) shaperOriginNode, last);
    const double tau = segmentsPerUnit * x - (double) (n - shaperOriginNode);
    return tableIntegrals (model.anchorSums[(std::size_t) phase][(std::size_t) n],
                           model.anchorPolys[(std::size_t) phase][(std::size_t) n], tau);
}

// The piece's moments from power integrals at both ends, taken relative to rho.
Moments momentsFromSums (const PowerIntegrals& atG, const PowerIntegrals& atF, double G, double F, double rho,
                         double start, double width) noexcept
{
    // The callers reach this only with |F − G| ≥ 0.02, so q is finite. Each power difference is
    // scaled by q^k, and the binomial terms in c then shift the origin of the moments from rho to
    // the subrange's start.
    const double q = width / (F - G);
    const double q2 = q * q;
    const double q3 = q2 * q;
    const double q4 = q3 * q;
    const double D1 = (atF.p0 - atG.p0) * q;
    const double D2 = (atF.p1 - atG.p1) * q2;
    const double D3 = (atF.p2 - atG.p2) * q3;
    const double D4 = (atF.p3 - atG.p3) * q4;
    const double c = q * (G - rho) - start;
    const double c2 = c * c;
    const double c3 = c2 * c;
    return { D1, D2 - c * D1, D3 - 2.0 * c * D2 + c2 * D1, D4 - 3.0 * c * D3 + 3.0 * c2 * D2 - c3 * D1 };
}
} // namespace

Moments integratePathWithTables (double G, double F, double start, double width, PathCache& cache,
                                 const ShaperModel& model) noexcept
{
    const double delta = F - G;
    const double absG = std::fabs (G);
    const double absF = std::fabs (F);
    const double absDelta = std::fabs (delta);

    // 2. Both ends on one flat edge.
    if (G <= -shaperEdge && F <= -shaperEdge)
        return subrangeMoments (constantMoments (model.valueBelow), start, width);
    if (G >= shaperEdge && F >= shaperEdge)
        return subrangeMoments (constantMoments (model.valueAbove), start, width);

    // 3. Both ends in one spline segment: the cubic along the path in closed form.
    if (G >= -shaperEdge && G < shaperEdge && F >= -shaperEdge && F < shaperEdge)
    {
        const int i = segmentIndex (G);
        if (segmentIndex (F) == i)
        {
            const double u0 = (G + shaperEdge) * segmentsPerUnit - (double) i;
            const Moments m = pathSegmentMoments (model.segments[(std::size_t) i], u0, delta * segmentsPerUnit);
            return subrangeMoments (m, start, width);
        }
    }

    // 4. Power integrals from the origin, where the step is long against the operands.
    const double absMax = absG > absF ? absG : absF;
    // Subtracting two origin integrals loses digits when the ends are large against the step. For
    // G = 0.5, F = 0.6 the step 0.1 passes both tests (0.1 ≥ 0.0375). For G = 10, F = 10.3 the
    // step 0.3 is under 0.625, so that piece falls to the anchored case.
    if (absDelta >= 0.02 && absDelta >= 0.0625 * absMax && absMax <= 1000000.0)
    {
        const PowerIntegrals atG = cache.sumsValid && cache.sumsPoint == G && cache.sumsForm == 0
                                       ? cache.sums
                                       : originIntegrals (model, G);
        const PowerIntegrals atF = originIntegrals (model, F);
        cache.sumsPoint = F;
        cache.sums = atF;
        cache.sumsValid = true;
        cache.sumsForm = 0;
        return momentsFromSums (atG, atF, G, F, 0.0, start, width);
    }

    // 5. Power integrals from an anchor within 0.25 of the whole piece.
    const double lo = G < F ? G : F;
    const double hi = G < F ? F : G;
    if (lo >= -shaperEdge && hi <= shaperEdge && absDelta >= 0.02)
    {
        bool usable = false;
        int S = 0;
        double anchor = 0.0;
        PowerIntegrals atG {};
        if (cache.sumsValid && cache.sumsForm == 64 && cache.sumsPoint == G && cache.anchor - anchorWindow <= lo
            && hi <= cache.anchor + anchorWindow)
        {
            S = cache.anchorSegment;
            anchor = cache.anchor;
            atG = cache.sums;
            usable = true;
        }
        else
        {
            // Adding 16 before the floor rounds the midpoint's segment position to the nearest
            // multiple of 32 segments.
            S = 32 * (int) std::floor ((((G + F) / 2.0 + shaperEdge) * segmentsPerUnit + 16.0) / 32.0);
            anchor = (double) S / segmentsPerUnit - shaperEdge;
            // A fresh anchor is used only if it covers both ends. Otherwise the piece falls
            // through to the exact moments below.
            if (! (anchor - anchorWindow > lo || hi > anchor + anchorWindow))
            {
                atG = anchoredIntegrals (model, S, G);
                usable = true;
            }
        }

        if (usable)
        {
            const PowerIntegrals atF = anchoredIntegrals (model, S, F);
            cache.sumsPoint = F;
            cache.sums = atF;
            cache.anchor = anchor;
            cache.anchorSegment = S;
            cache.sumsValid = true;
            cache.sumsForm = 64;
            return momentsFromSums (atG, atF, G, F, anchor, start, width);
        }
    }

    // 6. Exact moments from the model, whatever the ends.
    return subrangeMoments (model.moments (G, F), start, width);
}

} // namespace brindlow
