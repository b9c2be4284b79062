#include "ChannelProcessor.h"

#include "ChannelHarness.h"
#include "InstanceFixture.h"
#include "CurveAnalysis.h"
#include "ShaperModelStore.h"
#include "SimdTesting.h"
#include "StyleTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace brindlow {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kReferencePower = 0.031626127660274506;

class LoudnessModelTest : public test::InstanceFixture
{
};

TEST_F(LoudnessModelTest, ModelTermUndoesTheShapersLevelChange)
{
    struct Case
    {
        int style;
        float drive, punish;
        double modelTerm;
    };
    // Close to minus the drive while the reference sine stays near-linear, short of it as the
    // curve compresses.
    const Case cases[] = {{0, 0.0f, 0.0f, 2.97}, {0, 3.0f, 0.0f, -7.50}, {0, 10.0f, 0.0f, -14.69}, {3, 3.0f, 0.0f, -5.64}};
    for (const Case& c : cases)
    {
        EngineSettings s;
        s.style = c.style;
        s.drive = c.drive;
        s.punish = c.punish;
        const ChannelProcessor& p = configured(s);
        EXPECT_NEAR(p.modelTerm, c.modelTerm, 0.005) << c.style << " at drive " << c.drive;
        EXPECT_EQ(p.modelKey.driveDb, float(p.driveSmoother.stage2));
        float sum = 0.0f;
        for (float share : p.harmonicShares)
            sum += share;
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
    // Gentle drive: nearly all of the output is the fundamental; hard drive spreads it.
    EngineSettings soft;
    EXPECT_GT(configured(soft).harmonicShares[0], 0.999f);
    EngineSettings hard;
    hard.drive = 10.0f;
    hard.punish = 10.0f;
    EXPECT_LT(configured(hard).harmonicShares[0], 0.9f);
}

TEST_F(LoudnessModelTest, ModelKeysAreRoundedAndBounded)
{
    ChannelProcessor& p = configured(EngineSettings{});
    const float drive = p.modelKey.driveDb, bias = p.modelKey.bias;
    const std::int64_t next = p.modelCacheNext;
    const float term = p.modelTerm;

    // Attenuations are rounded to 0.01 dB and held within −12..30 dB before the cache is asked.
    EXPECT_EQ(p.updateModelTerm(drive, bias, 0.004f), term);
    EXPECT_EQ(p.modelCacheNext, next);
    p.updateModelTerm(drive, bias, 0.006f);
    EXPECT_EQ(p.modelKey.attenDb, 0.01f);
    EXPECT_EQ(p.modelCacheNext, (next + 1) & 3);
    const struct
    {
        float atten, key;
    } bounds[] = {{50.0f, 30.0f}, {-50.0f, -12.0f}, {-12.0f, -12.0f}, {kNaN, -12.0f}, {3.456f, 3.46f}};
    for (const auto& b : bounds)
    {
        p.updateModelTerm(drive, bias, b.atten);
        EXPECT_FLOAT_EQ(p.modelKey.attenDb, b.key) << b.atten;
    }

    // A drive far below anything reachable leaves no output power: the floor of the model's
    // power and the ceiling of the term.
    EXPECT_EQ(p.updateModelTerm(-400.0f, bias, 0.0f), 12.0f);
    for (float d : {-20.0f, 0.0f, 30.0f, 80.0f, 200.0f})
    {
        const float t = p.updateModelTerm(d, 0.0f, 0.0f);
        EXPECT_GE(t, -40.0f);
        EXPECT_LE(t, 12.0f);
    }

    // The cache: the same keys give the same entry; four different keys are all kept.
    ModelEntry& a = p.shaperModel(3.0f, 0.1f, 2.0f);
    ModelEntry& b = p.shaperModel(3.0f, 0.1f, 2.0f);
    EXPECT_EQ(&a, &b);
    const float value = a.modelDb;
    p.shaperModel(4.0f, 0.1f, 2.0f);
    p.shaperModel(5.0f, 0.1f, 2.0f);
    p.shaperModel(6.0f, 0.1f, 2.0f);
    EXPECT_EQ(&p.shaperModel(3.0f, 0.1f, 2.0f), &a);
    EXPECT_EQ(a.modelDb, value);
    p.shaperModel(7.0f, 0.1f, 2.0f); // replaces the oldest, the first one
    ChannelProcessor fresh;
    fresh.style = p.style;
    EXPECT_EQ(p.shaperModel(3.0f, 0.1f, 2.0f).modelDb, fresh.shaperModel(3.0f, 0.1f, 2.0f).modelDb);
}

TEST_F(LoudnessModelTest, PostGainIsNeverAboveTheInverseSlope)
{
    for (int style = 0; style < styleCount; ++style)
    {
        ChannelProcessor p;
        p.style = style;
        const StyleRecord& row = styleTable[std::size_t(style)];
        auto inverseSlope = [&](float t) { return 0.0002f / (row.shape(t + 0.0001f) - row.shape(t - 0.0001f)); };
        // At the style's own bias point the post gain is the plain inverse slope.
        EXPECT_EQ(p.postGainFor(row.biasOffset, 2.0f), inverseSlope(row.biasOffset));
        for (float bias : {-1.0f, -0.4f, 0.3f, 1.0f})
            for (float drive : {0.7f, 3.0f, 40.0f})
            {
                const float t = row.biasOffset + 0.3f * bias;
                const float g = p.postGainFor(t, drive);
                EXPECT_LE(g, inverseSlope(t));
                EXPECT_GT(g, 0.0f);
                EXPECT_EQ(p.postGainFor(t, drive), g); // cached
            }
    }
}

TEST_F(LoudnessModelTest, PostGainOffTheBiasPointFollowsTheDrive)
{
    // Off the style's own bias point the post gain matches the curve's deviation energy for a
    // sine at half the drive gain, so two drives give two gains; each is the smaller of that
    // match and the inverse slope at the bias point.
    struct Case
    {
        int style;
        float biasKnob, drive1, drive2;
    };
    const Case cases[] = {{0, 0.6f, 1.0f, 4.0f}, {1, -0.5f, 2.0f, 6.0f}, {3, 1.0f, 1.5f, 5.0f}, {4, -1.0f, 1.0f, 3.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "style " << c.style << ", bias " << c.biasKnob);
        const StyleRecord& row = styleTable[std::size_t(c.style)];
        auto inverseSlope = [&](float x) { return 0.0002f / (row.shape(x + 0.0001f) - row.shape(x - 0.0001f)); };
        auto expected = [&](float t, float dg) {
            const double e0 = curveDeviationEnergy(row, dg * 0.5f, row.biasOffset);
            const double e1 = curveDeviationEnergy(row, dg * 0.5f, t);
            return std::min(float(std::sqrt(e0 / e1)) * inverseSlope(row.biasOffset), inverseSlope(t));
        };
        const float t = row.biasOffset + 0.3f * c.biasKnob;
        ASSERT_NE(expected(t, c.drive1), expected(t, c.drive2));

        ChannelProcessor p;
        p.style = c.style;
        const float g1 = p.postGainFor(t, c.drive1);
        const float g2 = p.postGainFor(t, c.drive2);
        EXPECT_EQ(g1, expected(t, c.drive1));
        EXPECT_EQ(g2, expected(t, c.drive2));
        EXPECT_EQ(p.postGainFor(t, c.drive1), g1); // both kept in the cache
    }

    // The chain's post gain is the one for the drive gain the coming block ramps to.
    EngineSettings s;
    s.style = 3;
    s.bias = 0.6f;
    s.drive = 2.0f;
    ChannelProcessor& p = configured(s);
    for (float drive : {2.0f, 8.0f})
    {
        s.drive = drive;
        p.controlStep(s, bank);
        const float driveGain = std::pow(10.0f, float(p.driveSmoother.stage2) * 0.05f);
        EXPECT_EQ(p.driveGain.to, driveGain);
        ASSERT_NE(p.postGainFor(p.bias.to, driveGain), p.postGainFor(p.bias.to, 1.0f));
        EXPECT_EQ(p.postGain.to, p.postGainFor(p.bias.to, driveGain)) << drive;
    }
}

// Under automation the caches return exactly what computing from scratch gives: the bias sweeps
// every control tick and the drive cycles through five values (more than the caches hold), and
// at every tick the chain's post gain and the model term equal a computation without any cache.
TEST_F(LoudnessModelTest, CachedPostGainAndModelEqualTheUncachedComputationUnderAutomation)
{
    for (const int style : {0, 3})
    {
        SCOPED_TRACE(testing::Message() << "style " << style);
        const StyleRecord& row = styleTable[std::size_t(style)];
        auto inverseSlope = [&](float x) { return 0.0002f / (row.shape(x + 0.0001f) - row.shape(x - 0.0001f)); };
        auto uncachedPostGain = [&](float t, float dg) {
            if (t == row.biasOffset)
                return inverseSlope(t);
            const double e0 = curveDeviationEnergy(row, dg * 0.5f, row.biasOffset);
            const double e1 = curveDeviationEnergy(row, dg * 0.5f, t);
            return std::min(float(std::sqrt(e0 / e1)) * inverseSlope(row.biasOffset), inverseSlope(t));
        };

        EngineSettings s;
        s.style = style;
        s.drive = 4.0f;
        s.autogain = true;
        ChannelProcessor& p = configured(s);
        p.autoGain.smoothedInput = kReferencePower * 0.05;
        p.autoGain.activeTime = 1.0;
        const float drives[] = {4.0f, 2.5f, 6.0f, 3.0f, 7.5f};
        int reused = 0;
        for (int tick = 0; tick < 10 * 1000; ++tick)
        {
            s.drive = drives[(tick / 1000) % 5];
            s.bias = 0.6f * std::sin(0.05f * float(tick)) + (tick % 97 == 0 ? 0.0f : 0.01f);
            const std::int64_t slot = p.deviationCacheNext;
            p.controlStep(s, bank);
            if (p.deviationCacheNext == slot && p.bias.to != row.biasOffset)
                ++reused;
            ASSERT_EQ(test::bitsOf(p.postGain.to), test::bitsOf(uncachedPostGain(p.bias.to, p.driveGain.to)))
                << "tick " << tick;

            ChannelProcessor fresh; // no cache holds anything
            fresh.style = style;
            const ModelEntry& e = fresh.shaperModel(p.modelKey.driveDb, p.modelKey.bias, p.modelKey.attenDb);
            ASSERT_EQ(p.modelTerm, std::min(std::max(e.modelDb, -40.0f), 12.0f)) << "tick " << tick;

            // The harmonic shares of that evaluation, one harmonic at a time.
            double power[8], total = 0.0;
            for (int h = 0; h < 8; ++h)
            {
                double cs = 0.0, sn = 0.0;
                for (int k = 0; k < 24; ++k)
                {
                    cs += double(e.samples[k] * harmonicTable[std::size_t(h)][std::size_t(k)]);
                    sn += double(e.samples[k] * harmonicTable[std::size_t(h)][std::size_t(k + 24)]);
                }
                power[h] = cs * cs + sn * sn;
                total += power[h];
            }
            for (int h = 0; h < 8; ++h)
                ASSERT_EQ(test::bitsOf(p.harmonicShares[h]), test::bitsOf(float(power[h] / total)))
                    << "tick " << tick << ", harmonic " << h + 1;
        }
        // Once the smoothed drive has settled within a hold, the ticks find the reference again:
        // the test covers hits as well as misses and evictions.
        EXPECT_GT(reused, 1000);
    }
}

TEST_F(LoudnessModelTest, BandWeightsAreTheMeterPathsPowerResponse)
{
    const double fs = 48000.0;
    EngineSettings flat;
    EngineSettings eq;
    eq.tone = 6.0f;
    eq.lowcut = 200.0f;
    eq.highcut = 3000.0f;
    eq.thump = true;
    auto meanEqPower = [&](const EngineSettings& s, double freq) {
        ChannelProcessor& p = configured(s, fs);
        const int n = 12000;
        std::vector<float> x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            x[std::size_t(i)] = float(0.1 * std::sin(2.0 * std::numbers::pi * freq * i / fs));
        float wet[2][16], dry[2][16] = {}, dryOut[2][16];
        double sum = 0.0;
        for (int at = 0; at < n; at += 16)
        {
            if (at > 0)
                p.controlStep(s, bank);
            const float* in[2] = {x.data() + at, x.data() + at};
            p.process(in, 16, 0, wet, dry, dryOut);
            if (at >= n / 2)
                for (float e : p.eqPower)
                    sum += e;
        }
        return sum;
    };
    const ChannelProcessor& designed = configured(eq, fs);
    const std::vector<float> weights(std::begin(designed.bandWeights), std::end(designed.bandWeights));
    const std::vector<float> lowCut(std::begin(designed.lowCutResponse), std::end(designed.lowCutResponse));
    for (int j : {2, 6, 9, 12, 14})
    {
        const double f = bank.bandCentres[j];
        const double measured = meanEqPower(eq, f) / meanEqPower(flat, f);
        EXPECT_NEAR(10.0 * std::log10(measured), 10.0 * std::log10(weights[std::size_t(j)]), 0.02) << f << " Hz";
    }
    EXPECT_LT(lowCut[2], 0.05f); // 62.5 Hz, well below the 190 Hz cut

    // Off, the low cut weighs nothing and attenuates nothing.
    EngineSettings noCut = eq;
    noCut.lowcut = 20.0f;
    ChannelProcessor& p = configured(noCut, fs);
    for (float r : p.lowCutResponse)
        EXPECT_EQ(r, 1.0f);
    float spectrum[20];
    for (int j = 0; j < 20; ++j)
        spectrum[j] = 1.0f / float(j + 1);
    p.updatePostCorrection(spectrum);
    EXPECT_EQ(p.modelKey.attenDb, 0.0f);
}

TEST_F(LoudnessModelTest, LowCutAttenuationOfTheSpectrumLowersTheModelsSine)
{
    // The model shapes its reference sine lowered by what the low cut takes from the current
    // spectrum, rounded to 0.01 dB and held at 30 dB, at the drive and bias it already has.
    struct Case
    {
        float lowcut, split;
        float below, above; // band powers below and above the split
        bool clamped;
    };
    const Case cases[] = {{400.0f, 400.0f, 1e-3f, 1e-5f, false},
                          {250.0f, 250.0f, 1e-4f, 1e-4f, false},
                          {1000.0f, 100.0f, 1e-3f, 0.0f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lowcut);
        EngineSettings s;
        s.lowcut = c.lowcut;
        s.drive = 6.0f;
        ChannelProcessor& p = configured(s);
        float spectrum[20];
        double filtered = 0.0, total = 0.0;
        for (int j = 0; j < 20; ++j)
        {
            spectrum[j] = bank.bandCentres[j] < c.split ? c.below : c.above;
            filtered += double(p.lowCutResponse[j]) * spectrum[j];
            total += spectrum[j];
        }
        const float atten = float(-10.0 * std::log10(filtered / total));
        const float key = c.clamped ? 30.0f : std::round(atten * 100.0f) * 0.01f;
        ASSERT_GT(atten, c.clamped ? 30.0f : 0.5f);

        const ModelKey before = p.modelKey;
        p.updatePostCorrection(spectrum);
        EXPECT_EQ(p.modelKey.attenDb, key);
        EXPECT_EQ(p.modelKey.driveDb, before.driveDb);
        EXPECT_EQ(p.modelKey.bias, before.bias);
        ChannelProcessor model;
        model.style = p.style;
        const float modelDb = model.shaperModel(before.driveDb, before.bias, key).modelDb;
        EXPECT_EQ(p.modelTerm, std::min(std::max(modelDb, -40.0f), 12.0f));
    }
}

TEST_F(LoudnessModelTest, StyleFiltersAroundTheCurveWeighTheSpectrum)
{
    // A spectrum in one band comes out as loud as the style's filters after the curve make that
    // band, plus those before it (input high-pass, pre-filter) by the curve's incremental gain:
    // near 1 where the reference sine passes the curve nearly unbent, near 0 where the curve
    // holds its output. Tape lifts its highs before the curve and lowers them after it, Tube
    // lifts them after it, Transformer lifts its lows before the curve and lowers them after it.
    struct Case
    {
        int style;
        float drive;
        int band;
        float gainAbove, gainBelow; // bounds of the curve's incremental gain
    };
    const Case cases[] = {
        {0, 1.0f, 17, 0.9f, 1.0f}, {0, 8.0f, 17, 0.0f, 0.2f}, {1, 4.0f, 19, 0.2f, 0.6f},
        {2, 1.0f, 4, 0.9f, 1.0f},  {2, 8.0f, 4, 0.0f, 0.2f},  {3, 4.0f, 10, 0.5f, 0.9f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "style " << c.style << ", drive " << c.drive << ", band " << c.band);
        EngineSettings s;
        s.style = c.style;
        s.drive = c.drive;
        ChannelProcessor& p = configured(s);
        const float gain = p.curveIncrementalGain();
        EXPECT_GE(gain, c.gainAbove);
        EXPECT_LE(gain, c.gainBelow);

        const StyleRecord& row = styleRecord(c.style);
        const double fs = 48000.0, fsOS = p.oversampledRate(), f = bank.bandCentres[c.band];
        const auto db = [&](int type, double rate, double hz, double q, double gainDb) {
            BiquadCoeffs k;
            designBiquad(k, type, rate, hz, q, gainDb);
            return 10.0 * std::log10(biquadPowerResponse(k, f, rate));
        };
        const double before =
            db(HighPass, fs, row.inputHighPassHz, row.inputHighPassQ, 0.0)
            + db(row.preFilterType, fsOS, row.preFilterHz, row.preFilterQ, row.preFilterGainDb);
        const double after = db(row.postFilterType, fsOS, row.postFilterHz, row.postFilterQ, row.postFilterGainDb)
                             + db(row.lowShelfType, fsOS, row.lowShelfHz, row.lowShelfQ, row.lowShelfGainDb)
                             + db(row.highShelfType, fsOS, row.highShelfHz, row.highShelfQ, row.highShelfGainDb)
                             + (row.lowPassHz > 0.0f ? db(LowPass, fsOS, row.lowPassHz, 0.5, 0.0) : 0.0);
        float spectrum[20] = {};
        spectrum[c.band] = 1e-3f;
        EXPECT_NEAR(p.styleFilterLoudnessDb(spectrum, bank.bandCentres), after + gain * before, 1e-6);
        // Only the shape of the spectrum counts.
        for (float& v : spectrum)
            v += 1e-6f;
        const double flat = p.styleFilterLoudnessDb(spectrum, bank.bandCentres);
        for (float& v : spectrum)
            v *= 100.0f;
        EXPECT_NEAR(p.styleFilterLoudnessDb(spectrum, bank.bandCentres), flat, 1e-9);
    }
}

TEST_F(LoudnessModelTest, HarmonicsAboveTheBandCountForNothing)
{
    EngineSettings s;
    s.highcut = 8000.0f;
    const ChannelProcessor& p = configured(s, 44100.0);
    // Band 12 is centred at 2000 Hz, band 14 at 4000 Hz; 0.49·44100 = 21609 Hz.
    EXPECT_GT(p.harmonicResponse[12][7], 0.0f); // 16000 Hz
    EXPECT_GT(p.harmonicResponse[14][4], 0.0f); // 20000 Hz
    EXPECT_EQ(p.harmonicResponse[14][5], 0.0f); // 24000 Hz
    EXPECT_EQ(p.harmonicResponse[14][7], 0.0f); // 32000 Hz
    EXPECT_GT(p.harmonicResponse[19][0], 0.0f); // the top band sits at 19845 Hz
    EXPECT_EQ(p.harmonicResponse[19][1], 0.0f);
}

TEST_F(LoudnessModelTest, PostCorrectionWeighsTheEqOnTheHarmonics)
{
    float pink[20];
    for (int j = 0; j < 20; ++j)
        pink[j] = 1e-3f / float(j + 1);
    struct Case
    {
        float tone, highcut;
        int sign; // of the correction: darker after the shaper makes the harmonics quieter; 0: small
    };
    const Case cases[] = {{-12.0f, 20000.0f, -1}, {0.0f, 2000.0f, -1}, {12.0f, 20000.0f, +1}, {0.0f, 20000.0f, 0}};
    for (const Case& c : cases)
    {
        EngineSettings s;
        s.drive = 10.0f;
        s.punish = 10.0f;
        s.tone = c.tone;
        s.highcut = c.highcut;
        ChannelProcessor& p = configured(s);
        p.updatePostCorrection(pink);
        const float pc = p.postCorrection;
        EXPECT_GE(pc, -12.0f);
        EXPECT_LE(pc, 12.0f);
        EXPECT_NEAR(pc * 100.0f, std::round(pc * 100.0f), 1e-3f);
        if (c.sign == 0)
            EXPECT_LE(std::fabs(pc), 0.1f); // only harmonics beyond 0.49 fs drop out
        else
            EXPECT_GT(pc * float(c.sign), 0.05f) << c.tone << ", " << c.highcut;
    }
}

TEST_F(LoudnessModelTest, DriveRampSlowsForLargeRisesWithAutoGain)
{
    const double fs = 48000.0;
    const double fast = std::exp(-1.0 / (fs * 0.0625 * 0.02));
    const double slow = std::exp(-1.0 / (fs * 0.0625 * 0.1));
    struct Case
    {
        bool autogain;
        float drive, punish;
        bool slow;
    };
    // Tape from Drive 0 (−2.92 dB): Drive 5 is 18.2 dB up, Punish 7.95 15.9 dB, Punish 8.1 16.2 dB.
    const Case cases[] = {{true, 5.0f, 0.0f, true},   {true, 0.0f, 7.95f, false}, {true, 0.0f, 8.1f, true},
                          {false, 5.0f, 0.0f, false}, {true, 0.0f, 0.0f, false}};
    for (const Case& c : cases)
    {
        EngineSettings s;
        s.autogain = c.autogain;
        ChannelProcessor& p = configured(s, fs);
        s.drive = c.drive;
        s.punish = c.punish;
        p.controlStep(s, bank);
        EXPECT_EQ(p.slowDrive, c.slow) << c.drive << ", " << c.punish;
        EXPECT_EQ(p.driveSmoother.coeff1, c.slow ? slow : fast);
        EXPECT_EQ(p.driveTarget, p.driveDb(s));
        // The ramp of the coming block starts where the smoothed drive stood.
        EXPECT_FLOAT_EQ(p.driveGain.from, std::pow(10.0f, p.driveDb(EngineSettings{}) * 0.05f));
        EXPECT_FLOAT_EQ(p.driveGain.to, std::pow(10.0f, float(p.driveSmoother.stage2) * 0.05f));
    }

    // Slow stays while the target holds, and ends when it moves to less than 16 dB above.
    EngineSettings s;
    s.autogain = true;
    ChannelProcessor& p = configured(s, fs);
    s.drive = 5.0f;
    for (int i = 0; i < 6000; ++i) // two seconds of control ticks
        p.controlStep(s, bank);
    EXPECT_TRUE(p.slowDrive);
    EXPECT_EQ(float(p.driveSmoother.stage2), p.driveDb(s));
    s.drive = 5.1f;
    p.controlStep(s, bank);
    EXPECT_FALSE(p.slowDrive);
    EXPECT_EQ(p.driveSmoother.coeff2, fast);
}

TEST_F(LoudnessModelTest, EqChangesStartTheHoldAndLargeToneMovesTheCountdown)
{
    const double fs = 48000.0;
    struct Case
    {
        float tone, lowcut, highcut;
        int eqHold, toneCountdown;
        bool eqActive;
    };
    const int hold = int(0.45 * fs), countdown = int(0.65 * fs);
    const Case cases[] = {{0.0f, 20.0f, 20000.0f, 0, 0, false},  {5.9f, 20.0f, 20000.0f, hold, 0, true},
                          {6.0f, 20.0f, 20000.0f, hold, countdown, true}, {-8.0f, 20.0f, 20000.0f, hold, countdown, true},
                          {0.0f, 25.0f, 20000.0f, hold, 0, false}, {0.0f, 20.0f, 19000.0f, hold, 0, false}};
    for (const Case& c : cases)
    {
        ChannelProcessor& p = configured(EngineSettings{}, fs);
        EngineSettings s;
        s.tone = c.tone;
        s.lowcut = c.lowcut;
        s.highcut = c.highcut;
        p.controlStep(s, bank);
        EXPECT_EQ(p.autoGain.eqHold, c.eqHold) << c.tone << ", " << c.lowcut << ", " << c.highcut;
        EXPECT_EQ(p.autoGain.toneCountdown, c.toneCountdown);
        // The switches of the instance's key count, not the settings: the cuts stay off here.
        EXPECT_EQ(p.autoGain.eqActive, c.eqActive);
        EXPECT_EQ(p.seenTone, c.tone);
    }
}

TEST_F(LoudnessModelTest, LevelCorrectionFollowsMovesAtTheRealInputLevel)
{
    // Over a whole drive and bias move the steps add up to the model's change at the measured
    // level minus its change at the reference level.
    struct Case
    {
        double inputPower;
        float previous;
    };
    const Case cases[] = {{kReferencePower, 0.0f}, {kReferencePower, 2.5f}, {kReferencePower * 1e-3, 0.0f},
                          {kReferencePower * 0.1, -1.0f}, {kReferencePower * 1e-9, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.inputPower << ", " << c.previous);
        EngineSettings s;
        s.drive = 6.0f;
        s.autogain = true;
        ChannelProcessor& p = configured(s);
        const ModelKey start = p.modelKey;
        p.autoGain.smoothedInput = c.inputPower;
        p.autoGain.activeTime = 1.0;
        p.autoGain.levelCorrection = c.previous;
        s.drive = 8.0f;
        s.bias = 0.3f;
        for (int i = 0; i < 3000; ++i)
            p.controlStep(s, bank);
        const ModelKey end = p.modelKey;
        ASSERT_EQ(end.driveDb, p.driveDb(s));

        const float lev = std::min(std::max(float(-10.0 * std::log10(c.inputPower / kReferencePower)), -12.0f), 48.0f);
        ChannelProcessor model;
        auto m = [&](const ModelKey& k, float atten) { return double(model.shaperModel(k.driveDb, k.bias, atten).modelDb); };
        const double expected = c.previous + (m(end, lev) - m(start, lev)) - (m(end, 0.0f) - m(start, 0.0f));
        EXPECT_NEAR(p.autoGain.levelCorrection, expected, 2e-3);
        if (c.inputPower == kReferencePower)
            EXPECT_EQ(p.autoGain.levelCorrection, c.previous); // exact: the two changes are one
        if (c.inputPower < kReferencePower * 0.01)
            EXPECT_LT(p.autoGain.levelCorrection, -1.0f); // a quiet input compresses less than modelled
    }

    // Held within ±40 dB (not a number counting as the lower bound); before the measurement has
    // 50 ms, nothing is corrected.
    const struct
    {
        float previous, activeTime, result;
    } bounds[] = {{1e9f, 1.0f, 40.0f}, {-1e9f, 1.0f, -40.0f}, {kNaN, 1.0f, -40.0f}, {0.0f, 0.04f, 0.0f}};
    for (const auto& b : bounds)
    {
        EngineSettings s;
        s.drive = 6.0f;
        ChannelProcessor& p = configured(s);
        p.autoGain.smoothedInput = kReferencePower * 1e-3;
        p.autoGain.activeTime = b.activeTime;
        p.autoGain.levelCorrection = b.previous;
        s.drive = 8.0f;
        p.controlStep(s, bank);
        EXPECT_EQ(p.autoGain.levelCorrection, b.result) << b.previous;
    }
}

TEST_F(LoudnessModelTest, ResultsDoNotDependOnHowTheHostSplitsItsBlocks)
{
    const double fs = 44100.0;
    const int n = int(0.8 * fs);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.15f);
    std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        left[std::size_t(i)] = noise(rng);
        right[std::size_t(i)] = 0.5f * left[std::size_t(i)] + noise(rng);
    }
    // Moves at fixed sample positions: drive, bias, tone and both cuts.
    struct Move
    {
        int at;
        float drive, bias, tone, lowcut, highcut;
    };
    const Move moves[] = {{0, 2.0f, 0.0f, 0.0f, 80.0f, 12000.0f},   {3001, 6.5f, 0.4f, 0.0f, 80.0f, 12000.0f},
                          {9000, 6.5f, -0.3f, 7.0f, 300.0f, 5000.0f}, {17777, 9.0f, -0.3f, -2.0f, 150.0f, 9000.0f},
                          {25000, 1.0f, 1.0f, -9.0f, 150.0f, 2500.0f}};
    auto render = [&](auto nextBlock) {
        test::ChannelHarness h;
        h.prepare(fs);
        EngineSettings s;
        s.style = 3;
        s.quality = 1;
        s.autogain = true;
        s.steep = true;
        auto apply = [&](const Move& m) {
            s.drive = m.drive;
            s.bias = m.bias;
            s.tone = m.tone;
            s.lowcut = m.lowcut;
            s.highcut = m.highcut;
        };
        apply(moves[0]);
        h.start(s);
        std::vector<float> l = left, r = right;
        std::size_t nextMove = 1;
        for (int done = 0; done < n;)
        {
            if (nextMove < std::size(moves) && done == moves[nextMove].at)
            {
                apply(moves[nextMove++]);
                h.settings = s;
            }
            int count = std::min(nextBlock(), n - done);
            if (nextMove < std::size(moves))
                count = std::min(count, moves[nextMove].at - done);
            h.process(l.data() + done, r.data() + done, count);
            done += count;
        }
        l.insert(l.end(), r.begin(), r.end());
        return l;
    };
    const std::vector<float> reference = render([] { return 16; });
    std::mt19937 sizes(3);
    EXPECT_EQ(render([&] { return int(sizes() % 300) + 1; }), reference);
    int calls = 0;
    EXPECT_EQ(render([&] { return calls++ == 0 ? 1 : 100; }), reference);
    EXPECT_EQ(render([] { return 1; }), reference);
}

TEST_F(LoudnessModelTest, ModelsInOneCallEqualTheModelsOneAtATime)
{
    // The level correction asks for four models at once and shapes the new ones' points in one
    // call: each must be the model a processor with nothing cached gives for its key alone, at
    // every level, whether the key is new, cached before, asked twice in the call or not a number.
    std::vector<SimdLevel> levels = test::lanedLevels();
    levels.insert(levels.begin(), SimdLevel::scalar);
    const ModelKey a{3.0f, 0.2f, 1.5f}, b{-2.0f, -0.7f, 1.5f}, c{3.0f, 0.2f, 0.0f}, d{8.0f, 0.9f, -4.0f};
    const ModelKey nan{3.0f, kNaN, 1.5f};
    struct Case
    {
        const char* name;
        std::vector<ModelKey> cachedBefore;
        std::vector<ModelKey> keys;
    };
    const Case cases[] = {
        {"all new", {}, {a, b, c, d}},
        {"some cached", {b, d}, {a, b, c, d}},
        {"all cached", {a, b, c, d}, {d, c, b, a}},
        {"a key twice", {}, {a, b, a, c}},
        {"not a number", {c}, {nan, c, nan, a}},
        {"one key", {}, {b}},
    };
    for (const SimdLevel level : levels)
        for (int style = 0; style < styleCount; ++style)
            for (const Case& k : cases)
            {
                SCOPED_TRACE(testing::Message() << test::levelName(level) << ", style " << style << ", " << k.name);
                ChannelProcessor p;
                p.style = style;
                p.simd = level;
                for (const ModelKey& key : k.cachedBefore)
                    p.shaperModel(key.driveDb, key.bias, key.attenDb);
                float got[4] = {};
                const ModelEntry* last = p.shaperModels(k.keys.data(), int(k.keys.size()), got);
                for (std::size_t i = 0; i < k.keys.size(); ++i)
                {
                    ChannelProcessor alone;
                    alone.style = style;
                    alone.simd = level;
                    const ModelKey& key = k.keys[i];
                    const ModelEntry& e = alone.shaperModel(key.driveDb, key.bias, key.attenDb);
                    EXPECT_TRUE(test::sameValueBits(got[i], e.modelDb)) << "key " << i;
                    if (i + 1 == k.keys.size())
                        for (int j = 0; j < 24; ++j)
                            EXPECT_TRUE(test::sameValueBits(last->samples[j], e.samples[j])) << "sample " << j;
                }
            }
}

} // namespace
} // namespace brindlow
