#include "PathIntegration.h"
#include "ShaperModelStore.h"
#include "ShaperReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace brindlow;
namespace ref = brindlow::reference;
using ref::Real;

namespace
{
enum class Method
{
    hermite,
    origin,
    anchored,
    untouched // flat edge, one segment or exact: the cache is left alone
};

bool sameBits (const Moments& a, const Moments& b)
{
    return std::memcmp (&a, &b, sizeof (Moments)) == 0;
}

class PathIntegration : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE (prepareShaperModels()); }

    static const ShaperModel& model (int style) { return *getShaperModel (style); }

    // Runs one piece on a cleared cache and tells which method ran from what it left in it.
    static Moments run (const ShaperModel& m, double G, double F, double start, double width, const double (*rows)[4],
                        Method& method, PathCache* out = nullptr)
    {
        PathCache cache;
        const Moments result = integratePath (G, F, start, width, cache, m, rows);
        if (cache.hermiteValid)
            method = Method::hermite;
        else if (cache.sumsValid)
            method = cache.sumsForm == 64 ? Method::anchored : Method::origin;
        else
            method = Method::untouched;
        if (out != nullptr)
            *out = cache;
        return result;
    }

    // The piece's moments against quadrature, relative to the integral of |f| over the piece.
    static void expectAccurate (const ShaperModel& m, const Moments& got, double G, double F, double start, double width,
                                Real tolerance)
    {
        const auto expected = ref::pathMoments (m, G, F, start, width);
        const Real scale = std::fabs (ref::pathMoments (m, std::fabs (G), std::fabs (F), 0.0L, width)[0])
                           + width * std::fabs (m.value (G)) + 1e-300L;
        const double values[4] = { got.m0, got.m1, got.m2, got.m3 };
        for (int k = 0; k < 4; ++k)
            EXPECT_LE (std::fabs (values[k] - expected[(std::size_t) k]), tolerance * scale)
                << "moment " << k << " of " << G << " -> " << F << ": " << values[k] << " vs "
                << (double) expected[(std::size_t) k];
    }
};
} // namespace

TEST_F (PathIntegration, HermiteRowsAreTheExactBasisMoments)
{
    const double expectedRows[4][4] = { { 0.5, 0.5, 1.0 / 12, -1.0 / 12 },
                                        { 0.15, 0.35, 1.0 / 30, -0.05 },
                                        { 1.0 / 15, 4.0 / 15, 1.0 / 60, -1.0 / 30 },
                                        { 1.0 / 28, 3.0 / 14, 1.0 / 105, -1.0 / 42 } };
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ (hermiteMoments<1>.t[0][k][b], expectedRows[k][b]) << k << " " << b;

    // Start and end values together weigh 1 along each piece, so over all pieces they give the
    // moments of t^k over the whole interval.
    for (int k = 0; k < 4; ++k)
    {
        double sum16 = 0.0, sum2 = 0.0;
        for (int j = 0; j < 16; ++j)
            sum16 += hermiteMoments<16>.t[j][k][0] + hermiteMoments<16>.t[j][k][1];
        for (int j = 0; j < 2; ++j)
            sum2 += hermiteMoments<2>.t[j][k][0] + hermiteMoments<2>.t[j][k][1];
        EXPECT_NEAR (sum16, 1.0 / (k + 1), 1e-15);
        EXPECT_NEAR (sum2, 1.0 / (k + 1), 1e-15);
    }
    // Every entry of the 8-piece table against quadrature of its definition.
    const auto basis = [] (int b, Real s) {
        switch (b)
        {
            case 0: return 2 * s * s * s - 3 * s * s + 1;
            case 1: return -2 * s * s * s + 3 * s * s;
            case 2: return s * s * s - 2 * s * s + s;
            default: return s * s * s - s * s;
        }
    };
    for (int j = 0; j < 8; ++j)
        for (int k = 0; k < 4; ++k)
            for (int b = 0; b < 4; ++b)
            {
                Real sum = 0.0L;
                for (int g = 0; g < 4; ++g)
                {
                    const Real s = 0.5L + 0.5L * ref::glNode[g];
                    sum += 0.5L * ref::glWeight[g] * std::pow ((j + s) / 8, (Real) k) * basis (b, s);
                }
                EXPECT_NEAR (hermiteMoments<8>.t[j][k][b], (double) (sum / 8), 1e-17) << j << k << b;
            }
}

TEST_F (PathIntegration, EachMethodIsChosenWhereItsConditionsHold)
{
    const ShaperModel& m = model (0);
    const auto* rows = hermiteMoments<1>.t[0];
    struct Case
    {
        double G, F;
        bool withRows;
        Method method;
    };
    const Case cases[] = {
        { 1.0, 1.0, true, Method::hermite },      // zero tangents
        { 0.01, 0.01, true, Method::untouched },  // too close to the origin for Hermite: one segment
        { -50.0, -49.0, true, Method::untouched }, // flat below
        { 49.0, 60.0, false, Method::untouched },  // flat above
        { 40.0, 50.0, false, Method::origin },     // long step, F continued flat
        { 47.9, 48.5, false, Method::untouched },  // neither sums nor anchor fits: exact
        { 30.0, 30.5, false, Method::anchored },
        { 30.0, 30.5, true, Method::hermite },
        { 30.0, 30.01, false, Method::untouched }, // too short for sums: exact
        { -3.0, 2.0, false, Method::origin },
        { -60.0, 60.0, true, Method::origin },     // both ends on flat parts, long step
        { 2e6, 3e6, false, Method::untouched },    // beyond the origin sums' range, but both flat
        { -2e6, 3e6, false, Method::untouched },   // opposite flat sides beyond the sums' range: exact
    };
    for (const Case& c : cases)
    {
        Method method {};
        const Moments got = run (m, c.G, c.F, 0.0, 1.0, c.withRows ? rows : nullptr, method);
        EXPECT_EQ ((int) method, (int) c.method) << c.G << " -> " << c.F;
        expectAccurate (m, got, c.G, c.F, 0.0, 1.0, c.method == Method::hermite ? 1e-9L : 1e-12L);
    }

    // The constant piece through Hermite is exactly f(1) times the piece's t^k moments.
    Method method {};
    const Moments flat = run (m, 1.0, 1.0, 0.0, 1.0, rows, method);
    const double f1 = m.value (1.0);
    EXPECT_DOUBLE_EQ (flat.m0, f1);
    EXPECT_DOUBLE_EQ (flat.m1, f1 / 2);
    EXPECT_DOUBLE_EQ (flat.m3, f1 / 4);

    PathCache cache;
    Method anchoredMethod {};
    run (m, 30.0, 30.5, 0.0, 1.0, nullptr, anchoredMethod, &cache);
    EXPECT_EQ (cache.anchor, 30.25);
    EXPECT_EQ (cache.anchorSegment, 10016);
    EXPECT_EQ (cache.sumsPoint, 30.5);
}

TEST_F (PathIntegration, RandomPiecesMatchQuadratureInEveryRegime)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    const double magnitudes[] = { 0.05, 0.3, 1.0, 4.0, 20.0, 47.0, 70.0 };
    for (const int style : { 1, 3 })
    {
        const ShaperModel& m = model (style);
        for (int n = 0; n < 700; ++n)
        {
            const double centre = magnitudes[n % 7] * unit (rng);
            const double step = std::pow (10.0, -3.0 + 3.5 * (0.5 + 0.5 * unit (rng))) * unit (rng);
            const int pieces = 1 << (n % 5);
            const int j = (int) ((0.5 + 0.5 * unit (rng)) * pieces) % pieces;
            const double start = (double) j / pieces;
            const double width = 1.0 / pieces;
            const double (*rows)[4] = nullptr;
            if (n % 2 == 0)
                rows = pieces == 1 ? hermiteMoments<1>.t[j]
                       : pieces == 2 ? hermiteMoments<2>.t[j]
                       : pieces == 4 ? hermiteMoments<4>.t[j]
                       : pieces == 8 ? hermiteMoments<8>.t[j]
                                     : hermiteMoments<16>.t[j];
            Method method {};
            const Moments got = run (m, centre, centre + step, start, width, rows, method);
            // Hermite interpolates the curve along the piece from its end data alone; at its step
            // limit near a knee that is good to about 1e-4 of the piece's integral.
            expectAccurate (m, got, centre, centre + step, start, width, method == Method::hermite ? 1.5e-4L : 1e-11L);
        }
    }
}

TEST_F (PathIntegration, CachedEndPointsReproduceAFreshEvaluation)
{
    const ShaperModel& m = model (2);
    std::mt19937 rng (9);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    int anchoredReuses = 0;
    for (int n = 0; n < 2000; ++n)
    {
        const double scale = n % 3 == 0 ? 40.0 : (n % 3 == 1 ? 2.0 : 0.5);
        const double G = scale * unit (rng);
        const double F = G + scale * 0.1 * unit (rng);
        const double H = F + scale * 0.1 * unit (rng);
        const auto* rows = n % 2 == 0 ? hermiteMoments<4>.t[1] : nullptr;

        PathCache warm;
        integratePath (G, F, 0.25, 0.25, warm, m, rows);
        const PathCache before = warm;
        const Moments cached = integratePath (F, H, 0.5, 0.25, warm, m, rows);
        PathCache cold;
        const Moments fresh = integratePath (F, H, 0.5, 0.25, cold, m, rows);

        const bool reusedOtherAnchor = before.sumsValid && before.sumsForm == 64 && warm.sumsForm == 64
                                       && before.anchorSegment != cold.anchorSegment
                                       && warm.anchorSegment == before.anchorSegment;
        if (reusedOtherAnchor)
        {
            // A still valid anchor is kept: the same integral from another reference point.
            ++anchoredReuses;
            expectAccurate (m, cached, F, H, 0.5, 0.25, 1e-11L);
        }
        else
            EXPECT_TRUE (sameBits (cached, fresh)) << G << " " << F << " " << H;
    }
    EXPECT_GT (anchoredReuses, 0);
}

// A tiny move of an end point moves the result by a tiny amount, wherever it makes the choice
// of method, segment, anchor or flat edge change.
TEST_F (PathIntegration, ResultsAreContinuousAcrossMethodAndTableBoundaries)
{
    const ShaperModel& m = model (4);
    const auto* rows = hermiteMoments<8>.t[3];
    struct Case
    {
        double G, F;
        bool withRows;
        double tolerance = 1e-10;
    };
    // Leaving the Hermite method exposes its interpolation error, a few 1e-5 of the piece.
    const Case cases[] = {
        { 0.07, 0.045, true, 1e-6 },       // Hermite: distance from the origin
        { 0.5, 0.5 + 0.18 * 0.75, true, 5e-6 }, // Hermite: step limit
        { 3.0, 3.02, false },           // sums: shortest step
        { 3.2, 3.2 + 0.0625 * 3.2 / (1 - 0.0625), false }, // origin sums against anchored sums
        { 47.99, 48.0, false },         // the upper edge
        { -47.95, -48.0, false },       // the lower edge
        { 1.0 + 1.0 / 128, 1.0 + 2.0 / 128, false }, // one segment against two
        { 30.0, 30.25 + 0.25, false },  // anchor window edge
        { 30.05, 30.2, false },         // the fresh anchor flips from 30.0 to 30.25 at this midpoint
    };
    for (const Case& c : cases)
        for (const double eps : { -1e-12, 1e-12 })
        {
            Method a {}, b {};
            const Moments at = run (m, c.G, c.F, 3.0 / 8, 1.0 / 8, c.withRows ? rows : nullptr, a);
            const Moments moved = run (m, c.G, c.F + eps, 3.0 / 8, 1.0 / 8, c.withRows ? rows : nullptr, b);
            const double values[2][4] = { { at.m0, at.m1, at.m2, at.m3 }, { moved.m0, moved.m1, moved.m2, moved.m3 } };
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR (values[0][k], values[1][k], c.tolerance) << c.G << " -> " << c.F << " + " << eps << " moment " << k;
        }
}

TEST_F (PathIntegration, PolylineInsideOneSegmentHasClosedFormMoments)
{
    const ShaperModel& m = model (0);
    const double v = m.value (0.001);
    double nine[9];
    for (double& p : nine)
        p = 0.001;
    Moments out {};
    ASSERT_TRUE (m.polylineMoments<8> (nine, out));
    EXPECT_DOUBLE_EQ (out.m0, v);
    EXPECT_DOUBLE_EQ (out.m1, v / 2);
    EXPECT_DOUBLE_EQ (out.m2, v / 3);
    EXPECT_DOUBLE_EQ (out.m3, v / 4);

    nine[5] = 0.001 + 1.0 / 128; // one point in the next segment
    Moments untouched { 9, 9, 9, 9 };
    EXPECT_FALSE (m.polylineMoments<8> (nine, untouched));
    EXPECT_EQ (untouched.m0, 9.0);

    // A wandering polyline inside segment 7000 against the sum of its pieces' quadratures.
    const double x0 = shaperNode (7000);
    double points[17];
    for (int j = 0; j <= 16; ++j)
        points[j] = x0 + (0.5 + 0.45 * std::sin (j * 0.9)) / 128.0;
    Moments poly {};
    ASSERT_TRUE (m.polylineMoments<16> (points, poly));
    Real expected[4] = { 0, 0, 0, 0 };
    for (int j = 0; j < 16; ++j)
    {
        const auto piece = ref::pathMoments (m, points[j], points[j + 1], j / 16.0L, 1.0L / 16);
        for (int k = 0; k < 4; ++k)
            expected[k] += piece[(std::size_t) k];
    }
    EXPECT_NEAR (poly.m0, (double) expected[0], 1e-15);
    EXPECT_NEAR (poly.m1, (double) expected[1], 1e-15);
    EXPECT_NEAR (poly.m2, (double) expected[2], 1e-15);
    EXPECT_NEAR (poly.m3, (double) expected[3], 1e-15);
}
