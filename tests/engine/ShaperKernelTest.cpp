#include "KernelResponse.h"
#include "ShaperCurve.h"
#include "ShaperKernel.h"
#include "ShaperModelBuild.h"
#include "ShaperModelStore.h"
#include "ShaperReference.h"
#include "TrajectoryWeights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace brindlow;
namespace ref = brindlow::reference;
using ref::Real;

namespace
{
struct Variant
{
    int P, K, quality;
    double fsOS; // an oversampled rate at which configuration picks this pair
};

// The four pairs configuration produces, each at a rate and quality where it occurs.
const Variant builtVariants[] = { { 16, 4, 0, 96000.0 }, { 8, 2, 1, 192000.0 }, { 8, 1, 2, 384000.0 },
                                  { 4, 1, 2, 768000.0 } };

DroopCorrection droop (int P, int quality)
{
    DroopCorrection d;
    d.quadPoints = P;
    d.qualityIndex = quality;
    return d;
}

// Straightforward re-statement of one kernel call: the same paths and sag, with every piece
// integrated by long-double quadrature of the spline and the B-spline combination in long double.
class ReferenceKernel
{
public:
    ReferenceKernel (const ShaperKernelState& configured, int P, int K) : s (configured), P (P), K (K) {}

    Real step (double x, double bias, const ShaperModel& m)
    {
        double v[10], w[10];
        for (int i = 0; i < 9; ++i)
        {
            v[i] = s.xHistory[8 - i];
            w[i] = s.biasHistory[8 - i];
        }
        v[9] = x;
        w[9] = bias;
        const auto& W16 = trajectoryWeights<16>.w[s.quality];
        std::vector<double> X ((std::size_t) P + 1), B ((std::size_t) P + 1), S ((std::size_t) P + 1);
        for (int j = 0; j <= P; ++j)
        {
            Real sx = 0, sb = 0;
            for (int i = 0; i < 10; ++i)
            {
                sx += W16[i][j * 16 / P] * (Real) v[i];
                sb += W16[i][j * 16 / P] * (Real) w[i];
            }
            X[(std::size_t) j] = (double) sx;
            B[(std::size_t) j] = (double) sb;
        }
        const int n = P / K;
        S[0] = s.magnitudeWeight * s.magnitudeFollower.value - s.excessWeight * s.excessFollower.value;
        for (int k = 1; k <= K; ++k)
        {
            const int e = k * n;
            s.excessFollower.advanceExcess (X[(std::size_t) e] - s.sagLevel);
            s.magnitudeFollower.advanceMagnitude (X[(std::size_t) e] - B[(std::size_t) e], 2.0);
            S[(std::size_t) e] = s.magnitudeWeight * s.magnitudeFollower.value - s.excessWeight * s.excessFollower.value;
            for (int i = 1; i < n; ++i)
                S[(std::size_t) (e - n + i)] = S[(std::size_t) (e - n)] + (S[(std::size_t) e] - S[(std::size_t) (e - n)]) * i / n;
        }
        Real MA[4] = { 0, 0, 0, 0 }, MB[4] = { 0, 0, 0, 0 };
        for (int j = 0; j < P; ++j)
        {
            const auto a = ref::pathMoments (m, X[(std::size_t) j] + S[(std::size_t) j], X[(std::size_t) j + 1] + S[(std::size_t) j + 1],
                                             (Real) j / P, 1.0L / P);
            const auto b = ref::pathMoments (m, B[(std::size_t) j] + S[(std::size_t) j], B[(std::size_t) j + 1] + S[(std::size_t) j + 1],
                                             (Real) j / P, 1.0L / P);
            for (int k = 0; k < 4; ++k)
            {
                MA[k] += a[(std::size_t) k];
                MB[k] += b[(std::size_t) k];
            }
        }
        const Real out = combine (MA, carryA) - combine (MB, carryB);
        for (int i = 8; i >= 1; --i)
        {
            s.xHistory[i] = s.xHistory[i - 1];
            s.biasHistory[i] = s.biasHistory[i - 1];
        }
        s.xHistory[0] = x;
        s.biasHistory[0] = bias;
        return out;
    }

private:
    static Real combine (const Real (&M)[4], Real (&c)[3])
    {
        const Real out = (M[0] - 3 * M[1] + 3 * M[2] - M[3]) / 6 + c[0];
        c[0] = (4 * M[0] - 6 * M[2] + 3 * M[3]) / 6 + c[1];
        c[1] = (M[0] + 3 * M[1] + 3 * M[2] - 3 * M[3]) / 6 + c[2];
        c[2] = M[3] / 6;
        return out;
    }

    ShaperKernelState s;
    int P, K;
    Real carryA[3] = { 0, 0, 0 };
    Real carryB[3] = { 0, 0, 0 };

public:
    void setCarries (const ShaperKernelState& st)
    {
        for (int i = 0; i < 3; ++i)
        {
            carryA[i] = st.carryA[i];
            carryB[i] = st.carryB[i];
        }
    }
};

// A few random sines inside the base band of the quality: below 0.9 of the host's Nyquist
// frequency, counted in cycles per oversampled sample.
std::vector<double> bandLimited (int count, double amplitude, unsigned seed, int quality)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> freq (0.002, 0.9 * 0.5 / (1 << (quality + 1)));
    std::uniform_real_distribution<double> phase (0.0, 2.0 * M_PI);
    double f[4], p[4];
    for (int i = 0; i < 4; ++i)
    {
        f[i] = freq (rng);
        p[i] = phase (rng);
    }
    std::vector<double> x ((std::size_t) count);
    for (int n = 0; n < count; ++n)
    {
        double sum = 0.0;
        for (int i = 0; i < 4; ++i)
            sum += std::sin (2.0 * M_PI * f[i] * n + p[i]);
        x[(std::size_t) n] = (double) (float) (amplitude * sum / 4.0);
    }
    return x;
}

// A bias that is itself broken whenever the operand is.
double n0 (double x)
{
    return std::isfinite (x) ? 0.0 : x;
}

class ShaperKernelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE (prepareShaperModels()); }

    static ShaperKernelState configured (int style, const Variant& v, double bias)
    {
        ShaperKernelState state;
        state.reset();
        state.configure (styleRecord (style), droop (v.P, v.quality), v.fsOS, bias, getShaperModel (style));
        return state;
    }

    static float call (ShaperKernelState& state, double x, double bias, const ShaperModel* model)
    {
        state.useModel (model);
        return selectShaperKernel (state.quadPoints, state.subSteps) (state, x, bias, model);
    }
};
} // namespace

TEST_F (ShaperKernelTest, SelectionHasAnInstanceForEveryPair)
{
    struct Case
    {
        int quadPoints, subSteps;
        ShaperKernelFunction expected;
    };
    const Case cases[] = {
        { 16, 4, &ShaperKernel<16, 4> }, { 8, 2, &ShaperKernel<8, 2> }, { 8, 1, &ShaperKernel<8, 1> },
        { 4, 1, &ShaperKernel<4, 1> },   { 4, 2, &ShaperKernel<4, 2> }, // the unconfigured defaults
        { 16, 2, &ShaperKernel<16, 2> }, { 16, 1, &ShaperKernel<16, 1> }, { 8, 4, &ShaperKernel<8, 4> },
        { 4, 4, &ShaperKernel<4, 4> },   { 0, 0, &ShaperKernel<4, 1> },   { 12, 3, &ShaperKernel<4, 1> },
        { -16, 8, &ShaperKernel<4, 1> },
    };
    for (const Case& c : cases)
        EXPECT_EQ (selectShaperKernel (c.quadPoints, c.subSteps), c.expected) << c.quadPoints << " " << c.subSteps;

    ShaperKernelState fresh;
    const ShaperKernelFunction defaults = &ShaperKernel<4, 2>;
    EXPECT_EQ (selectShaperKernel (fresh.quadPoints, fresh.subSteps), defaults);
    EXPECT_EQ (fresh.excessFollower.times.attackTime, 1.0);
    EXPECT_EQ (fresh.magnitudeFollower.times.releaseTime, 1.0);
    EXPECT_EQ (fresh.model, nullptr);
    // Without a model (its build failed) every instance stays silent instead of reading through null.
    EXPECT_EQ (selectShaperKernel (16, 4) (fresh, 0.7, 0.0, nullptr), 0.0f);
}

TEST_F (ShaperKernelTest, SilenceAtTheConfiguredBiasIsExactlyZeroInEveryVariant)
{
    for (int style = 0; style < 5; ++style)
        for (const int P : { 16, 8, 4 })
            for (const int K : { 4, 2, 1 })
            {
                const double bias = (double) styleRecord (style).biasOffset + 0.3 * (style - 2) * 0.5;
                ShaperKernelState state;
                state.configure (styleRecord (style), droop (P, 1), 96000.0, bias, getShaperModel (style));
                state.subSteps = K;
                const ShaperModel* m = getShaperModel (style);
                for (int n = 0; n < 40; ++n)
                    ASSERT_EQ (call (state, bias, bias, m), 0.0f) << style << " " << P << " " << K << " call " << n;

                // A burst, then silence again: exactly zero once the nine history pairs match
                // again (the tenth silent call) and the three carries have flushed.
                for (int n = 0; n < 50; ++n)
                    call (state, bias + 0.8 * std::sin (n * 0.7), bias, m);
                for (int n = 1; n <= 20; ++n)
                {
                    const float out = call (state, bias, bias, m);
                    if (n < 10)
                        EXPECT_NE (out, 0.0f) << style << " " << P << " " << K << " silent call " << n;
                    if (n >= 13)
                        EXPECT_EQ (out, 0.0f) << style << " " << P << " " << K << " silent call " << n;
                }
            }
}

TEST_F (ShaperKernelTest, ConfigureSettlesTheStateOnSilenceAtTheStaticBias)
{
    // Histories at the static bias u, the excess follower on the excess of u over the sag level,
    // the magnitude follower at rest, and both carries those of a constant stream at the curve's
    // value at the sagged bias point, whatever ran before.
    struct Case
    {
        const char* name;
        int style;
        float u;
        bool aboveSagLevel;
    };
    const Case cases[] = {
        { "Triode, bias +1", 3, styleRecord (3).biasOffset + 0.3f, true }, // 0.2807 > 0.2518
        { "Tube at 0.45", 1, 0.45f, true },
        { "Triode, bias 0", 3, styleRecord (3).biasOffset, false },
        { "Pentode, bias -1", 4, styleRecord (4).biasOffset - 0.3f, false },
    };
    for (const Case& c : cases)
        for (const Variant& v : builtVariants)
        {
            SCOPED_TRACE (testing::Message() << c.name << ", P " << v.P << ", K " << v.K);
            const StyleRecord& r = styleRecord (c.style);
            const ShaperModel* m = getShaperModel (c.style);
            ShaperKernelState state = configured (c.style, v, 0.1);
            for (int n = 0; n < 30; ++n)
                call (state, 0.1 + 0.6 * std::sin (n * 0.4), 0.1 + 0.01 * n, m);
            state.configure (r, droop (v.P, v.quality), v.fsOS, (double) c.u, m);

            const double u = c.u;
            const double sagLevel = r.sagLevel;
            ASSERT_EQ (u > sagLevel, c.aboveSagLevel);
            const double excess = std::max (u - sagLevel, 0.0);
            const double sagged = u - (double) r.excessWeight * excess;
            const double L = m->value (sagged);
            ASSERT_NE (L, 0.0);
            EXPECT_NEAR (L, shaperCurve (c.style, sagged), 1e-7); // the spline of the curve

            for (int i = 0; i < 9; ++i)
            {
                EXPECT_EQ (state.xHistory[i], u) << i;
                EXPECT_EQ (state.biasHistory[i], u) << i;
            }
            EXPECT_EQ (state.excessFollower.value, excess);
            EXPECT_EQ (state.excessFollower.lastInput, u - sagLevel);
            EXPECT_EQ (state.magnitudeFollower.value, 0.0);
            EXPECT_EQ (state.magnitudeFollower.lastInput, 0.0);
            const double carries[3] = { L * 23.0 / 24.0, L * 0.5, L / 24.0 };
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_DOUBLE_EQ (state.carryA[i], carries[i]) << i;
                EXPECT_DOUBLE_EQ (state.carryB[i], carries[i]) << i;
            }
            EXPECT_EQ (state.model, m);
            for (const PathCache* cache : { &state.cacheA, &state.cacheB })
            {
                EXPECT_FALSE (cache->sumsValid);
                EXPECT_FALSE (cache->hermiteValid);
            }

            // Settled: silence at u stays exactly silent and leaves the followers where they are.
            for (int n = 0; n < 20; ++n)
                ASSERT_EQ (call (state, u, u, m), 0.0f) << n;
            EXPECT_NEAR (state.excessFollower.value, excess, 1e-12);
            EXPECT_NEAR (state.magnitudeFollower.value, 0.0, 1e-12);
        }
}

TEST_F (ShaperKernelTest, LinearResponseIsTheKernelResponseTable)
{
    static ShaperModel identity;
    if (identity.segments.empty())
        buildShaperModelFromCurve (
            identity, [] (const void*, double x) { return x; }, [] (const void*, double) { return 1.0; }, nullptr);

    for (int quality = 0; quality < 3; ++quality)
        for (int r = 0; r < 3; ++r)
        {
            const int P = 4 << r;
            ShaperKernelState state;
            state.configure (styleRecord (0), droop (P, quality), 96000.0, 0.0, &identity);
            state.excessWeight = state.magnitudeWeight = 0.0;
            const double* row = kernelResponseTable[3 * quality + r];
            for (int n = 0; n < 20; ++n)
            {
                const float y = call (state, n == 0 ? 1.0 : 0.0, 0.0, &identity);
                const double expected = n < 13 ? row[n] : 0.0;
                EXPECT_NEAR (y, expected, 4e-8) << "quality " << quality << " points " << P << " tap " << n;
            }
        }

    // A real curve is the identity to first order: a tiny impulse gives the same response.
    const ShaperModel* tape = getShaperModel (0);
    ShaperKernelState state;
    state.configure (styleRecord (0), droop (8, 1), 192000.0, 0.0, tape);
    for (int n = 0; n < 13; ++n)
    {
        const float y = call (state, n == 0 ? 1e-4 : 0.0, 0.0, tape);
        EXPECT_NEAR (y / 1e-4, kernelResponseTable[4][n], 1e-6) << n;
    }
}

TEST_F (ShaperKernelTest, OutputMatchesQuadratureOfTheSameIntegral)
{
    struct Case
    {
        const char* name;
        int style;
        double amplitude;
        bool movingBias;
        double tolerance;
    };
    // Float rounding of the two streams is about 1e-7; the rest is the Hermite pieces'
    // interpolation of the curve from their end data, largest for long steps near a knee.
    const Case cases[] = { { "moderate, constant bias", 0, 1.5, false, 1e-6 },
                           { "moderate, moving bias", 1, 1.0, true, 1e-6 },
                           { "hot, constant bias", 4, 70.0, false, 6e-6 },
                           { "hot, moving bias", 3, 60.0, true, 6e-6 },
                           { "quiet", 2, 0.05, false, 2e-7 } };
    for (const Case& c : cases)
        for (const Variant& v : builtVariants)
        {
            const ShaperModel* m = getShaperModel (c.style);
            const double staticBias = styleRecord (c.style).biasOffset;
            ShaperKernelState state = configured (c.style, v, staticBias);
            ReferenceKernel reference (state, v.P, v.K);
            reference.setCarries (state);
            const std::vector<double> signal = bandLimited (300, c.amplitude, (unsigned) (c.style * 7 + v.P), v.quality);
            double worst = 0.0;
            for (int n = 0; n < 300; ++n)
            {
                const double bias = c.movingBias ? (double) (float) (staticBias + 0.25 * std::sin (n * 0.05)) : staticBias;
                const double x = signal[(std::size_t) n] + bias;
                const float got = call (state, x, bias, m);
                const Real expected = reference.step (x, bias, *m);
                worst = std::max (worst, (double) std::fabs (got - expected));
            }
            EXPECT_LT (worst, c.tolerance) << c.name << ", P " << v.P << " K " << v.K;
        }
}

// Nudging the input by 1e-9 moves the output by no more than float rounding, along sweeps that
// cross spline nodes, +-48 and every switch between integration methods.
TEST_F (ShaperKernelTest, TinyInputChangesGiveTinyOutputChanges)
{
    for (const Variant& v : builtVariants)
    {
        const int style = 4;
        const ShaperModel* m = getShaperModel (style);
        const double bias = styleRecord (style).biasOffset;
        ShaperKernelState a = configured (style, v, bias);
        ShaperKernelState b = configured (style, v, bias);
        double worst = 0.0;
        for (int n = 0; n < 3000; ++n)
        {
            // Amplitude grows from 0.01 to 80, its rate of change from tiny to large.
            const double amplitude = 0.01 * std::pow (8000.0, n / 3000.0);
            const double x = amplitude * std::sin (n * (0.01 + 0.3 * (n % 7) / 7.0)) + bias;
            const float ya = call (a, x, bias, m);
            const float yb = call (b, x + 1e-9 * (1.0 + std::fabs (x)), bias, m);
            worst = std::max (worst, (double) std::fabs (ya - yb));
        }
        EXPECT_LT (worst, 2e-6) << "P " << v.P << " K " << v.K;
    }
}

TEST_F (ShaperKernelTest, CachedAndUncachedRunsAgree)
{
    for (const Variant& v : builtVariants)
    {
        const int style = 1;
        const ShaperModel* m = getShaperModel (style);
        const double bias = styleRecord (style).biasOffset;
        ShaperKernelState cached = configured (style, v, bias);
        ShaperKernelState uncached = configured (style, v, bias);
        const std::vector<double> signal = bandLimited (4000, 12.0, 17u + (unsigned) v.P, v.quality);
        int differing = 0;
        double worst = 0.0;
        for (int n = 0; n < 4000; ++n)
        {
            const double b = n < 2000 ? bias : (double) (float) (bias + 0.2 * std::sin (n * 0.01));
            const float yc = call (cached, signal[(std::size_t) n] + b, b, m);
            uncached.cacheA.clear();
            uncached.cacheB.clear();
            const float yu = call (uncached, signal[(std::size_t) n] + b, b, m);
            if (std::memcmp (&yc, &yu, sizeof (float)) != 0)
                ++differing;
            worst = std::max (worst, (double) std::fabs (yc - yu));
        }
        // A cached end point is the same evaluation a fresh one would make. (Where a cached anchor
        // that still covers the piece stands in for a fresh one, the double streams may differ
        // in their last bits, far below the float output's rounding.)
        EXPECT_EQ (differing, 0) << "P " << v.P << " K " << v.K << ", largest difference " << worst;
    }
}

// Operands the processor never sends (it clears inputs beyond 10000 and resets after non-finite
// output) still read only inside the tables; a huge finite one gives a finite result.
TEST_F (ShaperKernelTest, NanAndHugeOperandsStayInsideTheTables)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Variant& v : builtVariants)
    {
        const ShaperModel* m = getShaperModel (3);
        ShaperKernelState huge = configured (3, v, 0.0);
        for (int n = 0; n < 30; ++n)
            EXPECT_TRUE (std::isfinite (call (huge, n % 2 == 0 ? 1e30 : -1e30, 0.0, m))) << n;
        for (int n = 0; n < 30; ++n)
            EXPECT_TRUE (std::isfinite (call (huge, 3e6 * std::sin (n * 0.4), 0.1 * n, m))) << n;

        ShaperKernelState broken = configured (3, v, 0.0);
        for (const double x : { nan, inf, -inf, nan, 0.5, 0.25 })
            call (broken, x, n0 (x), m);
        broken.reset();
        broken.configure (styleRecord (3), droop (v.P, v.quality), v.fsOS, 0.0, m);
        EXPECT_EQ (call (broken, 0.0, 0.0, m), 0.0f);
    }
}

TEST_F (ShaperKernelTest, ChangingModelClearsTheCaches)
{
    const Variant& v = builtVariants[0];
    ShaperKernelState state = configured (0, v, 0.0);
    const ShaperModel* tape = getShaperModel (0);
    const ShaperModel* tube = getShaperModel (1);
    for (int n = 0; n < 20; ++n)
        call (state, 2.0 * std::sin (n * 0.3), 0.0, tape);
    ASSERT_TRUE (state.cacheA.hermiteValid || state.cacheA.sumsValid);
    const PathCache before = state.cacheA;
    state.useModel (tape);
    EXPECT_EQ (std::memcmp (&before, &state.cacheA, sizeof (PathCache)), 0);
    state.useModel (tube);
    EXPECT_FALSE (state.cacheA.hermiteValid || state.cacheA.sumsValid || state.cacheB.hermiteValid || state.cacheB.sumsValid);
    EXPECT_EQ (state.model, tube);

    // Reset keeps the configuration and drops the running state.
    state.reset();
    EXPECT_EQ (state.model, nullptr);
    EXPECT_EQ (state.xHistory[3], 0.0);
    EXPECT_EQ (state.carryA[0], 0.0);
    EXPECT_EQ (state.quadPoints, 16);
    EXPECT_EQ (state.subSteps, 4);
    EXPECT_EQ (state.excessAttackTime, 4 * 96000.0 * (double) styleRecord (0).excessAttackSeconds);
}

// The followers run K times per oversampled sample with times of K x fs_os x seconds, so their
// time constants in seconds are the same at every rate and quality.
TEST_F (ShaperKernelTest, SagFollowersKeepTheirTimeConstantsInSeconds)
{
    const int style = 0;
    const StyleRecord& r = styleRecord (style);
    const double tau = r.magnitudeAttackSeconds;
    const double held = 0.5; // operand above the bias, below the magnitude limit of 2
    const double elapsed = 0.25;
    for (const double fs : { 44100.0, 48000.0, 96000.0, 176400.0 })
        for (int quality = 0; quality < 3; ++quality)
        {
            const double fsOS = fs * (1 << (quality + 1));
            const int P = fsOS < 176400.0 ? 16 : (fsOS < 705600.0 ? 8 : 4);
            ShaperKernelState state;
            state.configure (r, droop (P, quality), fsOS, 0.0, getShaperModel (style));
            const int calls = (int) std::lround (elapsed * fsOS);
            for (int n = 0; n < calls; ++n)
                call (state, held, 0.0, getShaperModel (style));
            // The path reaches the held level about five samples late.
            const double expected = held * (1.0 - std::exp (-(elapsed - 5.0 / fsOS) / tau));
            EXPECT_NEAR (state.magnitudeFollower.value, expected, 2e-4 * held) << fs << " Hz, quality " << quality;
        }
}
