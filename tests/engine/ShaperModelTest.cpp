/*
 * Checks the five style shaper models against their curves and against long-double quadrature, and
 * checks the store that builds and hands out those models. Each model is a cubic spline with nodes
 * 1/128 apart from -48 to +48 and flat values outside that range. Each model also carries
 * precomputed integral tables: a moment tree, sums from the origin and from block anchors, and
 * polynomials that continue those sums inside a segment. Each table entry is compared with the
 * reference integral, with the tolerance scaled by the size of that integral so the bound is
 * relative. The store tests use counting, slow, failing or marking builders to check several
 * things: concurrent callers share one build, a failed build is retried only by prepare, and the
 * per-style builds run side by side and pass a worker's exception to the caller.
 */
#include "ShaperCurve.h"
#include "ShaperModelBuild.h"
#include "ShaperModelStore.h"
#include "ShaperReference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <thread>

using namespace brindlow;
namespace ref = brindlow::reference;
using ref::Real;

namespace
{
// Maps node index to operand: node(0) is -48, node(6144) is 0, and node(12288) is +48, the end of
// the last segment.
double node (int i)
{
    return i / 128.0 - 48.0;
}

// Evaluates the r-th power polynomial of a segment at tau in [0, 1] by Horner's rule over the r +
// 4 coefficients starting at powerPolyOffset[r].
Real polyValue (const SegmentPowerPolys& p, int r, Real tau)
{
    // The sum is multiplied by tau once more after the lowest coefficient, so the polynomial has
    // no constant term and is zero at tau = 0. For r = 0 it computes (((c3 tau + c2) tau + c1) tau
    // + c0) tau.
    Real sum = 0.0L;
    for (int c = 3 + r; c >= 0; --c)
        sum = (sum + p.c[powerPolyOffset[r] + c]) * tau;
    return sum;
}

// Error of a table value against the reference, relative to the integral of |integrand|, which
// is what a summation of the table's length can be expected to hold.
void expectRelative (Real actual, Real expected, Real scale, Real tolerance, const char* what, int index)
{
    // The floor of 1e-300 keeps the bound from being exactly zero when the scale is zero, so only
    // an exact match passes there.
    EXPECT_LE (std::fabs (actual - expected), tolerance * std::max (scale, (Real) 1e-300))
        << what << " at " << index << ": " << (double) actual << " vs " << (double) expected;
}

// Style models are built once for the whole suite.
class ShaperModelTest : public ::testing::Test
{
protected:
    // Dereferences without a null check, so it relies on SetUpTestSuite having built the models
    // successfully.
    static const ShaperModel& model (int style) { return *getShaperModel (style); }

    // Builds all style models once before any test of this fixture; an assertion failure here
    // fails the suite's setup.
    static void SetUpTestSuite() { ASSERT_TRUE (prepareShaperModels()); }
};
} // namespace

// Each node's value and the spline's coefficients at that node must reproduce the curve exactly,
// and operands outside [-48, 48] must clamp to the stored edge values.
TEST_F (ShaperModelTest, SplineNodesEqualTheCurveBitForBit)
{
    for (int s = 0; s < 5; ++s)
    {
        const ShaperModel& m = model (s);
        for (int i = 0; i < shaperSegmentCount; ++i)
        {
            ASSERT_EQ (m.segments[(std::size_t) i].c0, shaperCurve (s, node (i))) << s << " node " << i;
            ASSERT_EQ (m.value (node (i)), shaperCurve (s, node (i))) << s << " node " << i;
            // The segment parameter t runs 0 to 1 over 1/128 of the operand. The slope in t is
            // therefore the curve's slope divided by 128.
            ASSERT_EQ (m.segments[(std::size_t) i].c1, shaperCurveSlope (s, node (i)) / 128.0) << s << " node " << i;
        }
        EXPECT_EQ (m.valueBelow, shaperCurve (s, -48.0));
        EXPECT_EQ (m.valueAbove, shaperCurve (s, 48.0));
        // Exactly at the edges the stored flat values are returned, not the spline's end
        // evaluation.
        EXPECT_EQ (m.value (-48.0), m.valueBelow);
        EXPECT_EQ (m.value (48.0), m.valueAbove);
        EXPECT_EQ (m.value (-1e9), m.valueBelow);
        EXPECT_EQ (m.value (1e9), m.valueAbove);
    }
    // Fixed reference values of style 0 at ±1 and at the edges, catching a change to the curve
    // itself.
    EXPECT_NEAR (model (0).value (1.0), 0.90995, 1e-5);
    EXPECT_NEAR (model (0).value (-1.0), -0.74640, 1e-5);
    EXPECT_NEAR (model (0).valueAbove, 1.0049, 1e-6);
    EXPECT_NEAR (model (0).valueBelow, -0.7756, 1e-6);
}

// Samples seven interior points per segment, at steps of 1/1024, which is an eighth of the segment
// width.
TEST_F (ShaperModelTest, SplineStaysWithinTenMillionthBetweenNodesAndIsC1AtNodes)
{
    for (int s = 0; s < 5; ++s)
    {
        const ShaperModel& m = model (s);
        double worst = 0.0;
        for (int i = 0; i < shaperSegmentCount; ++i)
        {
            for (int q = 1; q < 8; ++q)
            {
                const double x = node (i) + q / 1024.0;
                worst = std::max (worst, std::fabs (m.value (x) - shaperCurve (s, x)));
            }
            // The segment's end meets the next node's value and slope.
            const SplineSegment& c = m.segments[(std::size_t) i];
            // These are the cubic and its t-derivative at t = 1. They must equal the next node's
            // value and its slope divided by 128, to within a few ulps.
            const double endValue = c.c0 + c.c1 + c.c2 + c.c3;
            const double endSlope = c.c1 + 2.0 * c.c2 + 3.0 * c.c3;
            const double nextValue = shaperCurve (s, node (i + 1));
            const double nextSlope = shaperCurveSlope (s, node (i + 1)) / 128.0;
            ASSERT_NEAR (endValue, nextValue, 4e-16) << s << " segment " << i;
            ASSERT_NEAR (endSlope, nextSlope, 4e-16) << s << " segment " << i;
        }
        EXPECT_LT (worst, 1e-7) << s;
    }
    // The last segment serves values just below +48.
    double out[2];
    const ShaperModel* m = &model (0);
    const SplineSegment& last = m->segments.back();
    valueAndSlope (m, out, 47.9999);
    // For 47.9999 the local parameter is 95.9999 × 128 − 12287 ≈ 0.9872, inside segment 12287. The
    // operand must not spill into a segment 12288 that does not exist.
    const double t = (47.9999 + 48.0) * 128.0 - 12287.0;
    EXPECT_EQ (out[0], ((last.c3 * t + last.c2) * t + last.c1) * t + last.c0);
    EXPECT_EQ (m->value (47.9999), out[0]);
}

// The tree is stored heap-style, with node 1 as the root. Node n sits at level bit_width(n) − 1
// and covers momentTreeLeaves >> level segments.
TEST_F (ShaperModelTest, MomentTreeMatchesQuadratureOfItsSpan)
{
    const ShaperModel& m = model (1);
    for (int n = 1; n < 2 * momentTreeLeaves; ++n)
    {
        const int level = std::bit_width ((unsigned) n) - 1;
        const int span = momentTreeLeaves >> level;
        // Example: n = 3 is at level 1. It covers half the leaves, starting at the first leaf of
        // the second half.
        const int first = (n - (1 << level)) * span;
        const Real a = node (first);
        const Real b = node (first + span);
        // Leaves past +48 and the parts of nodes reaching beyond it hold the flat upper value.
        const auto expected = ref::moments (m, a, b);
        const Real scale = ref::integrate (m, a, b, [] (Real) { return 1.0L; }) / (b - a);
        // Weighting the spline by −2 where it is negative turns its mean into the mean of |f|. The
        // flat upper value is added for spans reaching past +48, so the tolerance scales with the
        // magnitude the node sums over.
        const Real absScale = std::fabs (scale) + (Real) std::fabs (m.valueAbove) * (b > 48 ? 1 : 0)
                              + ref::integrate (m, a, std::min (b, (Real) 48), [&] (Real x) {
                                    return ref::splineValue (m, x) < 0 ? -2.0L : 0.0L;
                                }) / (b - a);
        const Moments& got = m.momentTree[(std::size_t) n];
        const double values[4] = { got.m0, got.m1, got.m2, got.m3 };
        for (int k = 0; k < 4; ++k)
            expectRelative (values[k], expected[(std::size_t) k], std::fabs (absScale), 1e-12L, "tree node", n);
    }
}

TEST_F (ShaperModelTest, OriginSumsMatchQuadratureOfTheSpline)
{
    // Checks one curve style and one triode style, walking outward from the origin node first
    // upward, then downward.
    for (const int s : { 0, 3 })
    {
        const ShaperModel& m = model (s);
        Real cumulative[4] = { 0, 0, 0, 0 };
        Real magnitude[4] = { 0, 0, 0, 0 };
        auto check = [&] (int i) {
            const PowerIntegrals& p = m.originSums[(std::size_t) i];
            const double got[4] = { p.p0, p.p1, p.p2, p.p3 };
            for (int r = 0; r < 4; ++r)
                expectRelative (got[r], cumulative[r], magnitude[r], 1e-12L, "origin sum", i);
        };
        for (int direction : { 1, -1 })
        {
            for (Real& c : cumulative)
                c = 0;
            for (Real& c : magnitude)
                c = 0;
            // Going downward, each segment is integrated from the higher node to the lower one, so
            // cumulative holds the signed integral from the origin to node(i), matching the
            // table's sign.
            for (int i = shaperOriginNode; i >= 0 && i <= shaperSegmentCount; i += direction)
            {
                check (i);
                const int next = i + direction;
                if (next < 0 || next > shaperSegmentCount)
                    break;
                for (int r = 0; r < 4; ++r)
                {
                    cumulative[r] += ref::integrate (m, node (i), node (next), [r] (Real x) { return std::pow (x, (Real) r); });
                    // The running sum of absolute segment integrals of |x|^r f sets the relative
                    // tolerance. Cancellation in the signed sum then cannot make the bound too
                    // tight.
                    magnitude[r] += std::fabs (ref::integrate (m, node (i), node (next), [r] (Real x) {
                        return std::pow (std::fabs (x), (Real) r);
                    }));
                }
            }
        }
        // The sums measured from the origin must be exactly zero at the origin node itself.
        EXPECT_EQ (m.originSums[shaperOriginNode].p0, 0.0);
        EXPECT_EQ (m.originSums[shaperOriginNode].p3, 0.0);
    }
}

// Each node's anchored sums against quadrature from its own anchor, and the polynomial of every
// segment carried to the segment's end: that covers the last segment of each block, whose end
// node belongs to the next block.
TEST_F (ShaperModelTest, AnchorSumsAndPolynomialsMatchQuadratureInEveryBlock)
{
    const ShaperModel& m = model (2);
    for (int phase = 0; phase < 2; ++phase)
    {
        // Phase 0 anchors at nodes 32, 96, 160 and so on, phase 1 at 0, 64, 128 and so on. Each
        // anchor serves the nodes within 32 of it, clipped to the table.
        for (int A = phase == 0 ? 32 : 0; A <= shaperSegmentCount; A += 64)
        {
            const int e = std::max (A - 32, 0);
            // Example: A = 32 in phase 0 covers segments 0 to 63. The check at i = 63 reaches node
            // 64 through the polynomial.
            const int E = std::min (A + 32, shaperSegmentCount);
            const Real anchor = node (A);
            // An anchor's own sums are integrals over an empty range and must be exactly zero.
            EXPECT_EQ (m.anchorSums[(std::size_t) phase][(std::size_t) A].p0, 0.0);
            EXPECT_EQ (m.anchorSums[(std::size_t) phase][(std::size_t) A].p2, 0.0);
            for (int i = e; i < E; ++i)
            {
                const PowerIntegrals& p = m.anchorSums[(std::size_t) phase][(std::size_t) i];
                const double got[4] = { p.p0, p.p1, p.p2, p.p3 };
                for (int r = 0; r < 4; ++r)
                {
                    auto w = [&] (Real x) { return std::pow (x - anchor, (Real) r); };
                    auto wAbs = [&] (Real x) { return std::pow (std::fabs (x - anchor), (Real) r); };
                    const Real scale = std::fabs (ref::integrate (m, anchor, node (i + 1), wAbs))
                                       + std::fabs (ref::integrate (m, anchor, node (i), wAbs)) + 1e-30L;
                    expectRelative (got[r], ref::integrate (m, anchor, node (i), w), scale, 1e-12L, "anchor sum", i);
                    // The sum at node(i) plus the polynomial at tau = 1 must give the integral up
                    // to node(i + 1), the first node of the next block for the last segment.
                    const Real atEnd = got[r] + polyValue (m.anchorPolys[(std::size_t) phase][(std::size_t) i], r, 1.0L);
                    expectRelative (atEnd, ref::integrate (m, anchor, node (i + 1), w), scale, 1e-12L, "anchor poly end", i);
                }
            }
        }
    }
}

TEST_F (ShaperModelTest, OriginPolynomialsContinueTheSumsInsideEverySegment)
{
    const ShaperModel& m = model (4);
    const Real ceiling = std::max (std::fabs (m.valueAbove), std::fabs (m.valueBelow));
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> tauDist (0.0, 1.0);
    // Every third segment, at a random fraction tau of its width, with a fixed seed so failures
    // reproduce.
    for (int i = 0; i < shaperSegmentCount; i += 3)
    {
        const Real tau = tauDist (rng);
        const Real x = node (i) + tau / 128.0L;
        for (int r = 0; r < 4; ++r)
        {
            // Only the part inside the segment: the sums are checked on their own above.
            const Real got = polyValue (m.originPolys[(std::size_t) i], r, tau);
            const Real expected = ref::integrate (m, (Real) node (i), x, [r] (Real s) { return std::pow (s, (Real) r); });
            // Bound of the integral of |s^r f| from the origin, the size the sum is added to.
            const Real scale = ceiling * std::pow (std::fabs (x) + 1.0L / 128, (Real) (r + 1)) / (r + 1);
            expectRelative (got, expected, scale, 1e-13L, "origin poly", i);
        }
    }
}

TEST_F (ShaperModelTest, MomentsOverAnyIntervalMatchQuadrature)
{
    const ShaperModel& m = model (1);
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> wide (-60.0, 60.0);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    for (int n = 0; n < 400; ++n)
    {
        double a, b;
        // The four interval kinds rotate with n, so each gets 100 of the 400 random draws.
        switch (n % 4)
        {
            case 0: a = wide (rng); b = wide (rng); break;                      // long, tree nodes and flats
            case 1: a = wide (rng) * 0.1; b = a + unit (rng) * 0.3; break;      // a few segments
            case 2: a = unit (rng) * 3.0; b = a + unit (rng) * 1e-3; break;     // inside one or two segments
            default: a = 47.0 + unit (rng) * 2.0; b = a + unit (rng) * 3.0; break; // around the edge
        }
        const Moments got = m.moments (a, b);
        const auto expected = ref::moments (m, a, b);
        const double values[4] = { got.m0, got.m1, got.m2, got.m3 };
        // A weight of ±1 by the sign of f gives the integral of |f|. Divided by the length, that
        // is the mean magnitude used as the relative scale.
        const Real scale = ref::integrate (m, a, b, [&] (Real x) { return ref::splineValue (m, x) < 0 ? -1.0L : 1.0L; })
                           / ((Real) b - a);
        for (int k = 0; k < 4; ++k)
            expectRelative (values[k], expected[(std::size_t) k], std::fabs (scale), 1e-12L, "moments", n);
    }
}

TEST_F (ShaperModelTest, MomentQueryEdgeCases)
{
    const ShaperModel& m = model (0);
    const auto expectMoments = [] (const Moments& got, const Moments& want, double tol) {
        EXPECT_NEAR (got.m0, want.m0, tol);
        EXPECT_NEAR (got.m1, want.m1, tol);
        EXPECT_NEAR (got.m2, want.m2, tol);
        EXPECT_NEAR (got.m3, want.m3, tol);
    };

    const double v = m.value (0.37);
    // The moments are taken over the interval mapped to t in [0, 1]. A zero-length interval yields
    // ∫ v t^k dt, which is v, v/2 and v/4 for k = 0, 1 and 3.
    const Moments point = m.moments (0.37, 0.37);
    EXPECT_EQ (point.m0, v);
    EXPECT_EQ (point.m1, v / 2);
    EXPECT_EQ (point.m3, v / 4);

    // Intervals wholly outside the spline range give the moments of the constant edge value.
    expectMoments (m.moments (-100.0, -60.0), constantMoments (m.valueBelow), 1e-15);
    expectMoments (m.moments (60.0, 100.0), constantMoments (m.valueAbove), 1e-15);

    // Reversed order is the mirror image.
    const Moments forward = m.moments (-2.3, 5.1);
    // Swapping the ends maps t to 1 − t, so the reversed moments follow binomially from the
    // forward ones. The tolerance is zero, so they must agree exactly.
    expectMoments (m.moments (5.1, -2.3),
                   { forward.m0, forward.m0 - forward.m1, forward.m0 - 2 * forward.m1 + forward.m2,
                     forward.m0 - 3 * forward.m1 + 3 * forward.m2 - forward.m3 },
                   0.0);

    // Exactly one segment gives that segment's own moments.
    for (const int i : { 0, 17, 6143, 6144, 12287 })
    {
        const SplineSegment& c = m.segments[(std::size_t) i];
        const Moments got = m.moments (node (i), node (i + 1));
        // Over one whole segment, m_k is the sum of c_j/(j + k + 1): exact for m0 and m3 of the
        // cubic in t.
        EXPECT_EQ (got.m0, c.c0 / 1.0 + c.c1 / 2.0 + c.c2 / 3.0 + c.c3 / 4.0) << i;
        EXPECT_EQ (got.m3, c.c0 / 4.0 + c.c1 / 5.0 + c.c2 / 6.0 + c.c3 / 7.0) << i;
    }

    // The whole spline range: the tree's decomposition agrees with the spline's exact integral.
    const auto exact = ref::moments (m, -48.0L, 48.0L);
    const Moments all = m.moments (-48.0, 48.0);
    EXPECT_NEAR (all.m0, (double) exact[0], 1e-14);
    EXPECT_NEAR (all.m2, (double) exact[2], 1e-14);

    // The shortcut and the computed form of the unit sub-range agree.
    const Moments mu { 0.3, -0.2, 0.7, 1.1 };
    // Sub-range [0, 1] is the whole interval, so both forms must return the input moments
    // unchanged.
    const Moments same = subrangeMoments (mu, 0.0, 1.0);
    const Moments computed = subrangeMomentsAlways (mu, 0.0, 1.0);
    expectMoments (same, mu, 0.0);
    expectMoments (computed, mu, 0.0);
}

// NaN and huge operands must read edge segments, never memory outside the tables.
TEST_F (ShaperModelTest, NanAndHugeOperandsStayInsideTheTables)
{
    const ShaperModel* m = &model (3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Indices clamp to [0, shaperSegmentCount − 1], and NaN, which fails every comparison, lands
    // on segment 0.
    EXPECT_EQ (segmentIndex (nan), 0);
    EXPECT_EQ (segmentIndex (-1e300), 0);
    EXPECT_EQ (segmentIndex (-inf), 0);
    EXPECT_EQ (segmentIndex (1e300), shaperSegmentCount - 1);
    EXPECT_EQ (segmentIndex (inf), shaperSegmentCount - 1);
    EXPECT_EQ (clampedIndex (12288.0, 12288), 12288);

    double out[2];
    // -48.5 would be index −64 without clamping; with clamping the first segment is extrapolated,
    // which stays finite.
    valueAndSlope (m, out, -48.5); // below the range: the first segment, not segment -64
    EXPECT_TRUE (std::isfinite (out[0]));
    valueAndSlope (m, out, nan);
    EXPECT_TRUE (std::isnan (out[0]));
    EXPECT_TRUE (std::isnan (m->value (nan)));

    // Over an enormous interval the spline range is negligible. The normalised mean is then the
    // average of the two flat values.
    const Moments wide = m->moments (-1e300, 1e300);
    EXPECT_TRUE (std::isfinite (wide.m0));
    EXPECT_NEAR (wide.m0, 0.5 * (m->valueBelow + m->valueAbove), 1e-12);
    const Moments withNan = m->moments (nan, 1.0);
    EXPECT_TRUE (std::isnan (withNan.m0));
    const Moments nanOther = m->moments (1.0, nan);
    EXPECT_TRUE (std::isnan (nanOther.m0));

    Moments untouched { 1, 2, 3, 4 };
    // Five points bound four pieces. A NaN among them makes polylineMoments report failure and
    // leave the output untouched.
    const double points[5] = { 0.1, 0.1, nan, 0.1, 0.1 };
    EXPECT_FALSE (m->polylineMoments<4> (points, untouched));
    EXPECT_EQ (untouched.m3, 4.0);
}

namespace
{
// Counts builder calls across all threads of the store tests that use slowBuilder.
std::atomic<int> slowBuilds { 0 };

// Slow enough that every thread asks while the first build still runs.
std::unique_ptr<ShaperModelSet> slowBuilder()
{
    // The counter is bumped before the sleep, so an overlapping second build would already show as
    // two.
    slowBuilds.fetch_add (1);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    return std::make_unique<ShaperModelSet>();
}
} // namespace

TEST (ShaperModelStore, EightThreadsAskingAtOnceBuildTheModelsOnce)
{
    slowBuilds = 0;
    ShaperModelStore store (&slowBuilder);
    std::atomic<int> ready { 0 };
    // Each thread writes only its own row, and the rows are read after join, so no synchronisation
    // is needed for them.
    const ShaperModel* seen[8][5] {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t] {
            ready.fetch_add (1);
            // Spins until all eight threads exist, so their get calls overlap the one 50 ms build
            // as closely as possible.
            while (ready.load() < 8)
            {
            }
            for (int s = 0; s < 5; ++s)
                seen[t][s] = store.get (s);
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (slowBuilds.load(), 1);
    EXPECT_EQ (store.buildCount(), 1);
    for (int s = 0; s < 5; ++s)
    {
        ASSERT_NE (seen[0][s], nullptr);
        for (int t = 1; t < 8; ++t)
            EXPECT_EQ (seen[t][s], seen[0][s]);
    }
    // Out-of-range styles clamp to the first or last model rather than returning null.
    EXPECT_EQ (store.get (-3), seen[0][0]);
    EXPECT_EQ (store.get (42), seen[0][4]);
    // Once built, prepare reports success without calling the builder again.
    EXPECT_TRUE (store.prepare());
    EXPECT_EQ (slowBuilds.load(), 1);

    // The process-wide store behaves the same way.
    EXPECT_EQ (getShaperModel (-3), getShaperModel (0));
    EXPECT_EQ (getShaperModel (42), getShaperModel (4));
    EXPECT_TRUE (prepareShaperModels());
    EXPECT_EQ (styleShaperTables().buildCount(), 1);
}

namespace
{
std::atomic<int> builderCalls { 0 };
std::atomic<bool> builderFails { true };

std::unique_ptr<ShaperModelSet> flakyBuilder()
{
    // Counts every attempt, failed or not, so the test can tell which calls retried the build.
    builderCalls.fetch_add (1);
    if (builderFails.load())
        throw std::bad_alloc();
    return std::make_unique<ShaperModelSet>();
}
} // namespace

TEST (ShaperModelStore, FailedBuildIsReportedAndRetriedOnlyByPrepare)
{
    builderCalls = 0;
    builderFails = true;
    ShaperModelStore store (&flakyBuilder);

    // get on a fresh store triggers the build. The thrown bad_alloc is caught, the store is marked
    // failed, and get returns null.
    EXPECT_EQ (store.get (2), nullptr); // first use builds, fails, does not throw
    EXPECT_TRUE (store.failed());
    EXPECT_EQ (builderCalls.load(), 1);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (store.get (i % 5), nullptr);
    EXPECT_EQ (builderCalls.load(), 1); // the audio thread's calls never retry

    EXPECT_FALSE (store.prepare()); // the host's next prepare tries again
    EXPECT_EQ (builderCalls.load(), 2);

    builderFails = false;
    EXPECT_TRUE (store.prepare());
    EXPECT_FALSE (store.failed());
    EXPECT_NE (store.get (2), nullptr);
    EXPECT_TRUE (store.prepare());
    // Three calls: the failing get, the failing prepare and the succeeding prepare. The final
    // prepare found the models and built nothing.
    EXPECT_EQ (builderCalls.load(), 3);
    EXPECT_EQ (store.buildCount(), 1);
}

namespace
{
// Shared by markingBuilder and its test, and reset before each run because the same process runs
// every build.
std::atomic<int> stylesStarted { 0 };
std::atomic<int> stylesEnded { 0 };
std::atomic<bool> allWereRunning { false };
std::atomic<int> failingStyle { -1 };

// Marks the model with its style, and waits (bounded) until all five builds run at once.
void markingBuilder (ShaperModel& model, int style)
{
    stylesStarted.fetch_add (1);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    // Each style waits until all five have started, giving up after 20 s, so the test can see
    // whether the builds overlapped.
    while (stylesStarted.load() < 5 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    if (stylesStarted.load() == 5)
        allWereRunning = true;
    // Writes a style-specific value and segment count, so the test can check that each model ended
    // up in its own slot.
    model.valueAbove = style;
    model.segments.assign ((std::size_t) (style + 1), SplineSegment {});
    // stylesEnded is counted before the throw, so a failing build still counts as ended.
    stylesEnded.fetch_add (1);
    if (style == failingStyle.load())
        throw std::bad_alloc();
}
} // namespace

TEST (ShaperModelStore, StylesAreBuiltSideBySideAndOneFailureFailsTheSet)
{
    stylesStarted = 0;
    stylesEnded = 0;
    allWereRunning = false;
    failingStyle = -1;
    const auto set = buildStyleShaperModelsWith (&markingBuilder);
    EXPECT_TRUE (allWereRunning.load()) << "the five builds never ran at the same time within 20 s";
    ASSERT_NE (set, nullptr);
    for (int style = 0; style < 5; ++style)
    {
        EXPECT_EQ ((*set)[(std::size_t) style].valueAbove, style);
        EXPECT_EQ ((*set)[(std::size_t) style].segments.size(), (std::size_t) (style + 1));
    }

    // A failure on a worker thread reaches the caller, after every build has ended.
    for (const int failing : { 0, 3 })
    {
        stylesStarted = 0;
        stylesEnded = 0;
        failingStyle = failing;
        EXPECT_THROW (buildStyleShaperModelsWith (&markingBuilder), std::bad_alloc) << "style " << failing;
        // All five ended before the exception reached the caller, so no worker outlives the call.
        EXPECT_EQ (stylesEnded.load(), 5) << "style " << failing;
    }
    failingStyle = -1;
}

TEST (ShaperModelStore, BackgroundStartBuildsOnceAndLeavesFailuresToPrepare)
{
    // Started in the background, the build is found by prepare (which waits for it), and a
    // second start does nothing.
    slowBuilds = 0;
    {
        ShaperModelStore store (&slowBuilder);
        store.startBuild();
        // prepare waits for the build started in the background and finds it, so the builder ran
        // once.
        EXPECT_TRUE (store.prepare());
        store.startBuild();
        EXPECT_NE (store.get (1), nullptr);
        EXPECT_EQ (slowBuilds.load(), 1);
        EXPECT_EQ (store.buildCount(), 1);
    }

    // A store destroyed while its background build runs waits for it.
    slowBuilds = 0;
    {
        ShaperModelStore store (&slowBuilder);
        store.startBuild();
    }
    // Leaving the scope joined the background build, which has completed its one call.
    EXPECT_EQ (slowBuilds.load(), 1);

    // A failed background build is not retried by get(), only by prepare.
    builderCalls = 0;
    builderFails = true;
    ShaperModelStore store (&flakyBuilder);
    store.startBuild();
    // Whether the background build or this get ran the builder first, only one attempt is made and
    // its failure is shared.
    EXPECT_EQ (store.get (0), nullptr); // this build or the background one, whichever ran first
    EXPECT_EQ (store.get (3), nullptr);
    EXPECT_EQ (builderCalls.load(), 1);
    EXPECT_TRUE (store.failed());
    store.startBuild(); // only the first start counts
    builderFails = false;
    // After a failed build, a later startBuild does nothing; only prepare tries again, here with
    // success.
    EXPECT_TRUE (store.prepare());
    EXPECT_EQ (builderCalls.load(), 2);
    EXPECT_NE (store.get (0), nullptr);
}
