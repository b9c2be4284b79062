#include "MixEstimator.h"

#include <gtest/gtest.h>

#include <cmath>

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
}

} // namespace
} // namespace brindlow
