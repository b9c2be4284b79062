#include "MixEstimator.h"
#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace brindlow {
namespace {

TEST(MixCompensation, LiftsTheMixToTheInterpolatedPower)
{
    struct Case
    {
        const char* name;
        float dd, ww, dw, m, db;
    };
    const Case cases[] = {
        {"wet equals dry", 1.0f, 1.0f, 1.0f, 0.5f, 0.0f},
        {"uncorrelated, equal power", 1.0f, 1.0f, 0.0f, 0.5f, 3.0103f},
        {"nearly cancelling: the cap", 1.0f, 1.0f, -0.99f, 0.5f, 9.0f},
        {"exact cancellation: no energy", 1.0f, 1.0f, -1.0f, 0.5f, 0.0f},
        {"no dry, no wet", 0.0f, 0.0f, 0.0f, 0.5f, 0.0f},
        {"mix 0", 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
        {"mix 1", 1.0f, 1.0f, 0.0f, 1.0f, 0.0f},
        {"cross term past the coherent bound: never a cut", 1.0f, 4.0f, 3.0f, 0.5f, 0.0f},
        {"coherent, unequal levels", 1.0f, 4.0f, 2.0f, 0.5f, 0.4575749f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(mixCompensationDb(c.dd, c.ww, c.dw, c.m), c.db, 1e-4f) << c.name;
}

// Every part of two estimators' state bit for bit (NaN as NaN); names the first that differs.
::testing::AssertionResult sameEstimates(const MixEstimator& got, const MixEstimator& want)
{
    const struct
    {
        const char* name;
        double got, want;
    } state[] = {
        {"fast dry", got.fastDryPower, want.fastDryPower},
        {"fast wet", got.fastWetPower, want.fastWetPower},
        {"fast cross", got.fastCross, want.fastCross},
        {"slow dry", got.slowDryPower, want.slowDryPower},
        {"slow wet", got.slowWetPower, want.slowWetPower},
        {"slow cross", got.slowCross, want.slowCross},
        {"warm-up", got.warmUp, want.warmUp},
        {"dry energy", got.sumDryPower, want.sumDryPower},
        {"wet energy", got.sumWetPower, want.sumWetPower},
        {"cross energy", got.sumCross, want.sumCross},
        {"boost", got.compensationSmoother.stage2, want.compensationSmoother.stage2},
        {"boost's first stage", got.compensationSmoother.stage1, want.compensationSmoother.stage1},
        {"dry filter", got.dryWeighting[1].lowPass.s1, want.dryWeighting[1].lowPass.s1},
        {"wet filter", got.wetWeighting[0].shelf.s2, want.wetWeighting[0].shelf.s2},
    };
    for (const auto& v : state)
        if (!test::sameValueBits(v.got, v.want))
            return ::testing::AssertionFailure() << v.name << ": " << v.got << " vs " << v.want;
    if (got.snapPending != want.snapPending)
        return ::testing::AssertionFailure() << "snap pending";
    return ::testing::AssertionSuccess();
}

// mixWeighting over a run and mixEstimate sample by sample give mixSample's bits, out and the
// whole estimate, at every SIMD level: for runs of every length, mixes across the range and its
// ends, a boost lent by another estimator while this one warms up, a snap, and input with
// denormals, signed zeros and huge values.
TEST(MixEstimatorRun, GivesTheBitsOfOneSampleAtATime)
{
    constexpr int length = 3000;
    std::vector<SimdLevel> levels = test::lanedLevels();
    levels.insert(levels.begin(), SimdLevel::scalar);
    for (const SimdLevel level : levels)
        for (const double extremeShare : {0.0, 0.01})
        {
            SCOPED_TRACE(test::levelName(level) + (extremeShare > 0.0 ? ", extremes" : ""));
            MixEstimator reference, tested, lender;
            {
                test::ScopedSimdLevel force(SimdLevel::scalar);
                reference.prepare(48000.0);
                lender.prepare(48000.0);
            }
            {
                test::ScopedSimdLevel force(level);
                tested.prepare(48000.0);
            }
            ASSERT_EQ(tested.simd, level);
            reference.restart(1.5f);
            tested.restart(1.5f);
            lender.compensationSmoother.setValue(2.0);
            std::vector<float> signal[6];
            for (int k = 0; k < 6; ++k)
            {
                signal[k] = test::extremeSignal(length, unsigned(11 + k), extremeShare);
                for (float& x : signal[k]) // finite, as the engine's input always is
                    x = std::isfinite(x) ? std::clamp(x, -1e4f, 1e4f) : 0.0f;
            }
            const float mixes[] = {0.5f, 0.0f, 0.1f, 0.25f, 1.0f, 0.7f, 0.03f};
            std::mt19937 rng(5);
            for (int done = 0, run = 0; done < length; ++run)
            {
                const int n = std::min(int(1 + rng() % 16), length - done);
                float m[MixEstimator::maxRun];
                for (int i = 0; i < n; ++i)
                    m[i] = mixes[std::size_t(run) % std::size(mixes)] * (1.0f - 0.01f * float(i));
                const float fast = run < 40 ? 0.9f : 0.999f;
                const float ramp = run % 5 == 0 ? 0.5f : 1.0f;
                const MixEstimator* other = run % 2 ? &lender : nullptr;
                if (run == 60)
                    reference.snapPending = tested.snapPending = true;

                const float* dry[2] = {signal[0].data() + done, signal[1].data() + done};
                const float* high[2] = {signal[2].data() + done, signal[3].data() + done};
                const float* wet[2] = {signal[4].data() + done, signal[5].data() + done};
                float mixed[2][MixEstimator::maxRun], xK[2][MixEstimator::maxRun], sK[2][MixEstimator::maxRun];
                float* const mixedAt[2] = {mixed[0], mixed[1]};
                float* const xKAt[2] = {xK[0], xK[1]};
                float* const sKAt[2] = {sK[0], sK[1]};
                mixWeighting(tested, m, dry, high, wet, n, mixedAt, xKAt, sKAt);
                for (int i = 0; i < n; ++i)
                {
                    const float dryAt[2] = {dry[0][i], dry[1][i]}, highAt[2] = {high[0][i], high[1][i]};
                    const float wetAt[2] = {wet[0][i], wet[1][i]};
                    float want[2];
                    mixSample(reference, m[i], dryAt, highAt, wetAt, fast, ramp, other, want);
                    float got[2] = {mixed[0][i], mixed[1][i]};
                    const float xKAtI[2] = {xK[0][i], xK[1][i]}, sKAtI[2] = {sK[0][i], sK[1][i]};
                    mixEstimate(tested, m[i], xKAtI, sKAtI, fast, ramp, other, got);
                    for (int c = 0; c < 2; ++c)
                        ASSERT_TRUE(test::sameValueBits(got[c], want[c]))
                            << "sample " << done + i << " channel " << c << ": " << got[c] << " vs " << want[c];
                }
                ASSERT_TRUE(sameEstimates(tested, reference)) << "after the run at " << done;
                done += n;
            }
        }
}

// The estimates over a whole run give mixSample's bits, out and the whole estimate, for the two
// estimators of a crossfade: the new one borrows the old one's boost while it warms up, one sample
// after the other in the reference, the old one's run first with its boost handed over per sample
// in the run form. Runs of every length, per-sample mixes, estimator coefficients and ramps across
// their ranges (the ends of the mix range, a restart's fast coefficient, a ramp of 0), snaps, and
// input with denormals, signed zeros, huge values, infinities and NaNs, at every SIMD level.
TEST(MixEstimatorRun, RunOfBothEstimatorsGivesTheBitsOfOneSampleAtATime)
{
    constexpr int length = 4000;
    std::vector<SimdLevel> levels = test::lanedLevels();
    levels.insert(levels.begin(), SimdLevel::scalar);
    for (const SimdLevel level : levels)
        for (const double extremeShare : {0.0, 0.01, 0.05})
        {
            SCOPED_TRACE(test::levelName(level) + ", extreme share " + std::to_string(extremeShare));
            MixEstimator reference[2], tested[2];
            {
                test::ScopedSimdLevel force(SimdLevel::scalar);
                for (MixEstimator& e : reference)
                    e.prepare(48000.0);
            }
            {
                test::ScopedSimdLevel force(level);
                for (MixEstimator& e : tested)
                    e.prepare(48000.0);
            }
            for (int k = 0; k < 2; ++k)
            {
                reference[k].restart(k == 0 ? 2.0f : 0.0f);
                tested[k].restart(k == 0 ? 2.0f : 0.0f);
            }
            std::vector<float> signal[2][6];
            for (int k = 0; k < 2; ++k)
                for (int c = 0; c < 6; ++c)
                {
                    signal[k][c] = test::extremeSignal(length, unsigned(31 + 6 * k + c), extremeShare);
                    if (extremeShare > 0.02) // infinities and NaNs as well in the last share
                        continue;
                    for (float& x : signal[k][c])
                        x = std::isfinite(x) ? std::clamp(x, -1e4f, 1e4f) : 0.0f;
                }
            const float mixes[] = {0.5f, 1.0f, 0.0f, 0.1f, 0.25f, 0.7f, 0.03f, 0.97f};
            const float fasts[] = {0.999f, 0.9f, 0.0f, 0.9999f};
            const float ramps[] = {1.0f, 0.0f, 0.5f};
            std::mt19937 rng(9);
            for (int done = 0, run = 0; done < length; ++run)
            {
                const int n = std::min(int(1 + rng() % 16), length - done);
                const bool both = run % 3 != 0;
                float m[2][MixEstimator::maxRun], fast[MixEstimator::maxRun], ramp[2][MixEstimator::maxRun];
                for (int i = 0; i < n; ++i)
                {
                    m[0][i] = mixes[std::size_t(run) % std::size(mixes)];
                    m[1][i] = mixes[rng() % std::size(mixes)] * (1.0f - 0.01f * float(i));
                    fast[i] = fasts[std::size_t(run / 7) % std::size(fasts)];
                    ramp[0][i] = ramps[std::size_t(run) % std::size(ramps)];
                    ramp[1][i] = ramps[rng() % std::size(ramps)];
                }
                if (run % 50 == 20)
                    reference[1].snapPending = tested[1].snapPending = true;
                if (run % 60 == 59) // as the engine restarts after silence; clears a NaN as well
                    for (int k = 0; k < 2; ++k)
                    {
                        reference[k].restart(1.0f);
                        tested[k].restart(1.0f);
                    }

                float mixed[2][2][MixEstimator::maxRun], xK[2][2][MixEstimator::maxRun],
                    sK[2][2][MixEstimator::maxRun];
                float lent[MixEstimator::maxRun];
                for (int k = 0; k < (both ? 2 : 1); ++k)
                {
                    const std::vector<float>* in = signal[k];
                    const float* dry[2] = {in[0].data() + done, in[1].data() + done};
                    const float* high[2] = {in[2].data() + done, in[3].data() + done};
                    const float* wet[2] = {in[4].data() + done, in[5].data() + done};
                    float* const mixedAt[2] = {mixed[k][0], mixed[k][1]};
                    float* const xKAt[2] = {xK[k][0], xK[k][1]};
                    float* const sKAt[2] = {sK[k][0], sK[k][1]};
                    mixWeighting(tested[k], m[k], dry, high, wet, n, mixedAt, xKAt, sKAt);
                    const float* const weighted[2] = {xK[k][0], xK[k][1]};
                    const float* const wetted[2] = {sK[k][0], sK[k][1]};
                    mixEstimateRun(tested[k], m[k], weighted, wetted, fast, ramp[k], k == 1 ? lent : nullptr, n,
                                   mixedAt, k == 0 && both ? lent : nullptr);
                }
                for (int i = 0; i < n; ++i)
                    for (int k = 0; k < (both ? 2 : 1); ++k)
                    {
                        const std::vector<float>* in = signal[k];
                        const std::size_t at = std::size_t(done + i);
                        const float dry[2] = {in[0][at], in[1][at]}, high[2] = {in[2][at], in[3][at]};
                        const float wet[2] = {in[4][at], in[5][at]};
                        float want[2];
                        mixSample(reference[k], m[k][i], dry, high, wet, fast[i], ramp[k][i],
                                  k == 1 ? &reference[0] : nullptr, want);
                        for (int c = 0; c < 2; ++c)
                            ASSERT_TRUE(test::sameValueBits(mixed[k][c][i], want[c]))
                                << "estimator " << k << ", sample " << at << ", channel " << c << ": "
                                << mixed[k][c][i] << " vs " << want[c];
                    }
                for (int k = 0; k < 2; ++k)
                    ASSERT_TRUE(sameEstimates(tested[k], reference[k]))
                        << "estimator " << k << " after the run at " << done;
                done += n;
            }
        }
}

// With Auto Gain off (ramp 0) no boost is applied, so the output is the blend itself: up to a quarter of the mix the dry part moves from the plain delayed dry signal to
// the instance's high-passed copy.
TEST(MixEstimatorSample, BlendsPlainAndHighPassedDryBelowAQuarterMix)
{
    struct Case
    {
        float m, expected;
    };
    const float d = 0.5f, h = 0.3f, s = -0.2f;
    for (const Case& c : {Case{0.0f, d}, Case{0.1f, (d + (h - d) * 0.4f) * 0.9f + s * 0.1f},
                          Case{0.25f, h * 0.75f + s * 0.25f}, Case{0.5f, h * 0.5f + s * 0.5f}, Case{1.0f, s}})
    {
        MixEstimator e;
        e.prepare(48000.0);
        e.restart(0.0f);
        const float dry[2] = {d, d}, high[2] = {h, h}, wet[2] = {s, s};
        float out[2];
        mixSample(e, c.m, dry, high, wet, 0.999f, 0.0f, nullptr, out);
        EXPECT_EQ(out[0], c.expected) << c.m;
        EXPECT_EQ(out[1], c.expected) << c.m;
    }
}

// Uncorrelated dry and wet (tones far enough apart that their beat averages out within the slow
// estimate's 4 ms) at mix 0.5 settle on the 3 dB boost.
TEST(MixEstimatorSample, SettlesOnTheBoostOfUncorrelatedSignals)
{
    MixEstimator e;
    e.prepare(48000.0);
    e.restart(0.0f);
    float out[2] = {};
    float ratio = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        const float a = std::sin(0.05f * float(i)), b = std::sin(0.55f * float(i));
        const float dry[2] = {a, a}, wet[2] = {b, b};
        mixSample(e, 0.5f, dry, dry, wet, std::exp(-1.0f / (0.05f * 48000.0f)), 1.0f, nullptr, out);
        ratio = out[0] / (0.5f * a + 0.5f * b);
    }
    EXPECT_NEAR(20.0f * std::log10(ratio), 3.01f, 0.1f);
    EXPECT_GT(e.sumCross * e.sumCross, 0.0);
}

// A mix estimator fed a stereo pair of constant power: left and right carry a tone in
// quadrature, so the summed powers and cross term hold still and both estimates settle exactly.
class MixEstimatorSteady : public testing::Test
{
protected:
    const float fast = std::exp(-1.0f / (0.05f * 48000.0f));
    MixEstimator e;
    int sample = 0;

    void SetUp() override
    {
        e.prepare(48000.0);
        e.restart(0.0f);
    }

    // Runs the estimator on dry and wet tones, coherent or in quadrature, and returns the boost
    // in dB of the last sample (the output over the plain blend).
    float run(int samples, float m, bool coherent, float ramp = 1.0f, const MixEstimator* other = nullptr)
    {
        float db = 0.0f;
        for (int end = sample + samples; sample < end; ++sample)
        {
            const float a = std::sin(0.07f * float(sample)), b = std::cos(0.07f * float(sample));
            const float dry[2] = {a, b};
            const float wet[2] = {coherent ? a : b, coherent ? b : -a};
            const float plain[2] = {dry[0] * (1.0f - m) + wet[0] * m, dry[1] * (1.0f - m) + wet[1] * m};
            float out[2];
            mixSample(e, m, dry, dry, wet, fast, ramp, other, out);
            const int c = std::fabs(plain[0]) > std::fabs(plain[1]) ? 0 : 1;
            db = 20.0f * std::log10(out[c] / plain[c]);
        }
        return db;
    }
};

// Uncorrelated dry and wet of equal power lose 10·log10((1-m)² + m²) dB in the blend; the boost
// gives it back in the middle of the range and fades out toward either end, times the Auto
// Gain ramp.
TEST_F(MixEstimatorSteady, BoostFadesOutTowardTheEndsOfTheMixRange)
{
    struct Case
    {
        float m, ramp, scale;
    };
    for (const Case& c : {Case{0.5f, 1.0f, 1.0f}, Case{0.3f, 1.0f, 1.0f}, Case{0.1f, 1.0f, 0.4f},
                          Case{0.98f, 1.0f, 0.4f}, Case{0.5f, 0.5f, 0.5f}})
    {
        SetUp();
        const float loss = -10.0f * std::log10((1.0f - c.m) * (1.0f - c.m) + c.m * c.m);
        EXPECT_NEAR(run(48000, c.m, false, c.ramp), loss * c.scale, 2e-3f) << c.m << ", ramp " << c.ramp;
    }
}

// The boost follows the more cautious of its estimates: when dry and wet turn coherent it is gone
// with the 4 ms one, when they turn uncorrelated it rises only with the slower one.
TEST_F(MixEstimatorSteady, TakesTheSmallerOfItsTwoEstimates)
{
    EXPECT_NEAR(run(24000, 0.5f, false), 3.0103f, 2e-3f);
    EXPECT_LT(run(1920, 0.5f, true), 0.05f);

    SetUp();
    sample = 0;
    EXPECT_NEAR(run(24000, 0.5f, true), 0.0f, 2e-3f);
    const float rising = run(1920, 0.5f, false);
    EXPECT_GT(rising, 0.5f);
    EXPECT_LT(rising, 2.0f);
}

// A fresh estimator of the instance faded in lends the old one's boost until it has warmed up.
TEST_F(MixEstimatorSteady, WarmsUpOnTheOldInstancesBoost)
{
    MixEstimator old;
    old.compensationSmoother.setValue(1.0);
    e.restart(1.0f);
    EXPECT_NEAR(run(480, 0.5f, false, 1.0f, &old), 1.0f, 1e-4f);
    EXPECT_LT(e.warmUp, 0.2f);
    EXPECT_NEAR(run(24000, 0.5f, false, 1.0f, &old), 3.0103f, 2e-3f);
}

TEST_F(MixEstimatorSteady, SnapsOntoTheBoostWhenAsked)
{
    run(24000, 0.5f, false);
    e.compensationSmoother.setValue(0.0);
    e.snapPending = true;
    EXPECT_NEAR(run(1, 0.5f, false), 3.0103f, 2e-3f);
    EXPECT_FALSE(e.snapPending);
}

class MixTakeOver : public testing::Test
{
protected:
    MixEstimator from, to;

    void SetUp() override
    {
        from.sumDryPower = 4.0;
        from.sumWetPower = 1.0;
        from.sumCross = 1.0;
        from.fastDryPower = 0.4f;
        from.fastWetPower = 0.1f;
        from.fastCross = 0.1f;
        from.warmUp = 0.7f;
        to.sumDryPower = 2.0;
        to.sumWetPower = 2.0;
        to.sumCross = 1.0;
    }
};

TEST_F(MixTakeOver, RescalesTheOldEstimatesByTheMeasuredEnergies)
{
    takeOver(to, from, true);
    EXPECT_FLOAT_EQ(to.fastDryPower, 0.2f);
    EXPECT_FLOAT_EQ(to.fastWetPower, 0.2f);
    // Correlations: old fast 0.5, new measured 0.5, old measured 0.5.
    EXPECT_FLOAT_EQ(to.fastCross, 0.1f);
    EXPECT_TRUE(to.snapPending);
    EXPECT_EQ(to.warmUp, 0.7f);
}

TEST_F(MixTakeOver, NeedsEnergyOnBothSides)
{
    to.sumWetPower = 1e-21;
    takeOver(to, from, true);
    EXPECT_EQ(to.fastDryPower, 0.0f);
    EXPECT_FALSE(to.snapPending);
}

// Powers so small that their float product underflows: the correlation is formed in double and
// comes out finite.
TEST_F(MixTakeOver, TinyPowersGiveAFiniteCorrelation)
{
    from.fastDryPower = 1e-30f;
    from.fastWetPower = 1e-30f;
    from.fastCross = 1e-30f;
    takeOver(to, from, false);
    EXPECT_TRUE(std::isfinite(to.fastCross));
    EXPECT_GT(to.fastCross, 0.0f);
    EXPECT_LE(to.fastCross * to.fastCross, to.fastDryPower * to.fastWetPower * 1.0001f);

    // Old fast correlation 0, the two measured ones equal: no correlation at all.
    from.fastCross = 0.0f;
    takeOver(to, from, false);
    EXPECT_EQ(to.fastCross, 0.0f);
    from.fastCross = 0.5e-30f;
    takeOver(to, from, false);
    EXPECT_NEAR(to.fastCross, 0.5 * std::sqrt(double(to.fastDryPower) * double(to.fastWetPower)), 1e-36);
}

// Correlations that add up beyond ±1 are held at the coherent bound.
TEST_F(MixTakeOver, CorrelationIsHeldWithinOneEitherWay)
{
    for (float sign : {1.0f, -1.0f})
    {
        from.fastCross = sign * 0.2f; // fully correlated
        to.sumCross = sign * 2.0;     // fully correlated, against 0.5 for the old
        takeOver(to, from, false);
        EXPECT_FLOAT_EQ(to.fastCross, sign * 0.2f) << sign;
    }
}

} // namespace
} // namespace brindlow
