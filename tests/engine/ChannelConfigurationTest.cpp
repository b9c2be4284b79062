/*
 * Table-driven checks of how `ChannelProcessor` turns `EngineSettings` and a sample rate into its
 * configured state. That state covers per-style drive in dB, the `ChannelKey` derived from the
 * settings, latencies and shaper kernel selectors per quality and rate, the style table's filter
 * designs, and the bias, tone, make-up and cut targets. It also checks the gentle high cut's
 * design, how `updateControls` hands old targets over as ramp starts, and what a fresh `configure`
 * snaps or resets. Most tests get a ready instance from the fixture's `configured()`, loop over
 * cases and styles, and name the failing case with `SCOPED_TRACE`.
 */
#include "ChannelProcessor.h"

#include "ChainResponse.h"
#include "InstanceFixture.h"
#include "FilterResponse.h"
#include "ShaperModelStore.h"
#include "StyleTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace brindlow {
namespace {

// Fed into float settings to check that not-a-number inputs are held at a bound rather than passed
// through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Failure labels indexed by style number, so every style below `styleCount` needs an entry here.
const char* const kStyleNames[] = {"Tape", "Tube", "Transformer", "Triode", "Pentode"};

class ChannelConfigurationTest : public test::InstanceFixture
{
};

// Each row holds the expected dB for the five styles. Drive and punish are clamped to 0..10. Rows
// 2 and 6 differ only in punish (10 versus −1, held at 0) and are exactly 20 dB apart for every
// style. NaN drive reads as 0, so {NaN, 25} is the {0, 0} row plus that 20 dB.
TEST_F(ChannelConfigurationTest, DriveFollowsEachStylesCurve)
{
    struct Case
    {
        float drive, punish;
        double db[5];
    };
    const Case cases[] = {
        {3.0f, 0.0f, {8.4669, 8.1608, 8.427, 7.4214, 9.1749}},
        {10.0f, 10.0f, {51.6549, 47.5405, 50.0491, 42.4361, 52.8724}},
        {0.0f, 0.0f, {-2.9241, -2.9095, -1.4999, 0.9231, -0.2806}},
        // Out of range and not a number: held to 0..10 each.
        {-4.0f, kNaN, {-2.9241, -2.9095, -1.4999, 0.9231, -0.2806}},
        {kNaN, 25.0f, {17.0759, 17.0905, 18.5001, 20.9231, 19.7194}},
        {40.0f, -1.0f, {31.6549, 27.5405, 30.0491, 22.4361, 32.8724}},
    };
    // One processor is reused, with only `style` changing between calls, so `driveDb` is checked
    // as depending on `p.style` and the two settings alone.
    ChannelProcessor p;
    for (const Case& c : cases)
        for (int style = 0; style < styleCount; ++style)
        {
            p.style = style;
            EngineSettings s;
            s.drive = c.drive;
            s.punish = c.punish;
            EXPECT_NEAR(p.driveDb(s), c.db[style], 5e-4) << kStyleNames[style] << " drive " << c.drive;
        }
}

// `channelKeyOf` clamps style to 0..4 and quality to 0..2. A cut counts as on only once it leaves
// its resting end: low cut 20.5 is off and 21 is on, while high cut 19999 is off and 19998.9 is
// on. NaN leaves both cuts off. `thump` is copied, and `steep` stays false because it is never
// set.
TEST_F(ChannelConfigurationTest, KeyComesFromTheSettings)
{
    struct Case
    {
        int style, quality;
        float lowcut, highcut;
        bool lowCutOn, highCutOn;
    };
    const Case cases[] = {
        {0, 1, 20.0f, 20000.0f, false, false}, {4, 2, 20.5f, 19999.0f, false, false},
        {2, 0, 21.0f, 19998.9f, true, true},   {-3, 7, 1000.0f, 1000.0f, true, true},
        {9, -1, kNaN, kNaN, false, false},
    };
    for (const Case& c : cases)
    {
        EngineSettings s;
        s.style = c.style;
        s.quality = c.quality;
        s.lowcut = c.lowcut;
        s.highcut = c.highcut;
        s.thump = true;
        const ChannelKey k = channelKeyOf(s);
        EXPECT_EQ(k.style, std::clamp(c.style, 0, 4));
        EXPECT_EQ(k.quality, std::clamp(c.quality, 0, 2));
        EXPECT_EQ(k.lowCutOn, c.lowCutOn) << c.lowcut;
        EXPECT_EQ(k.highCutOn, c.highCutOn) << c.highcut;
        EXPECT_TRUE(k.thump);
        EXPECT_FALSE(k.steep);
    }
}

TEST_F(ChannelConfigurationTest, QualityAndRateSetDelaysAndKernelSelectors)
{
    struct Case
    {
        double fs;
        int quality;
        int outputDelay, trimLength, quadPoints, subSteps;
    };
    const Case cases[] = {
        {44100, 0, 13, 1, 16, 4}, {44100, 1, 3, 3, 8, 2}, {44100, 2, 0, 7, 8, 1},
        {48000, 0, 13, 1, 16, 4}, {48000, 1, 3, 3, 8, 2}, {48000, 2, 0, 7, 8, 1},
        {96000, 0, 13, 1, 8, 2},  {96000, 1, 3, 3, 8, 1}, {96000, 2, 0, 7, 4, 1},
        {88200, 0, 13, 1, 8, 2},  {176400, 2, 0, 7, 4, 1},
    };
    for (const Case& c : cases)
        for (int style = 0; style < styleCount; ++style)
        {
            SCOPED_TRACE(testing::Message() << c.fs << " Hz, quality " << c.quality << ", " << kStyleNames[style]);
            EngineSettings s;
            s.style = style;
            s.quality = c.quality;
            s.bias = 0.5f;
            const ChannelProcessor& p = configured(s, c.fs);
            EXPECT_EQ(p.latency, 113);
            EXPECT_EQ(p.outputDelay, c.outputDelay);
            const StyleRecord& row = styleTable[std::size_t(style)];
            // `2 << quality` is the oversampling factor: 2, 4 or 8.
            const double fsOS = c.fs * double(2 << c.quality);
            // The bias offset the kernel settles at is the style's offset plus 0.3 × bias, here
            // 0.3 × 0.5.
            const float u = row.biasOffset + 0.3f * 0.5f;
            for (const ChannelState& ch : p.channels)
            {
                EXPECT_EQ(ch.droop.trimLength, c.trimLength);
                EXPECT_EQ(ch.droop.fir.tap3, float(p.droopCorrections[c.quality].tap3));
                // The centre tap is whatever makes it, plus each side tap counted twice, sum to
                // exactly one.
                EXPECT_EQ(ch.droop.fir.centreTap, 1.0f - 2.0f * ch.droop.fir.tap3 - 2.0f * ch.droop.fir.tap2 - 2.0f * ch.droop.fir.tap1);
                const ShaperKernelState& k = ch.kernel;
                EXPECT_EQ(k.quadPoints, c.quadPoints);
                EXPECT_EQ(k.subSteps, c.subSteps);
                EXPECT_EQ(k.quality, c.quality);
                // Follower times in sub-steps: the same seconds at every rate and quality.
                EXPECT_DOUBLE_EQ(k.excessAttackTime, c.subSteps * fsOS * double(row.excessAttackSeconds));
                EXPECT_DOUBLE_EQ(k.magnitudeReleaseTime, c.subSteps * fsOS * double(row.magnitudeReleaseSeconds));
                EXPECT_EQ(k.excessFollower.times.attackTime, k.excessAttackTime);
                // Settled on silence at the bias offset.
                EXPECT_EQ(k.xHistory[8], double(u));
                EXPECT_EQ(k.biasHistory[0], double(u));
                EXPECT_EQ(k.model, getShaperModel(style));
                // The steep high cut's sections are designed at the oversampled rate, not the base
                // rate.
                EXPECT_EQ(ch.steepSection1.sampleRate, float(fsOS));
            }
        }
}

// Only magnitudes are compared, at five frequencies, against prewarped prototypes. The input
// high-passes (wet and dry) use the base rate, and every other section uses the oversampled rate,
// which the quality loop moves through 2×, 4× and 8×.
TEST_F(ChannelConfigurationTest, StyleFiltersAreTheStyleTableDesigns)
{
    struct Design
    {
        int type;
        double hz, q, db;
    };
    struct Row
    {
        Design input, pre, post, extraLowPass; // extraLowPass type −1: none
    };
    const Row rows[] = {
        {{HighPass, 24.622, 0.77577, 0}, {HighShelf, 3500, 0.6, 5}, {HighShelf, 3500, 0.6, -4}, {-1, 0, 0, 0}},
        {{HighPass, 21.972, 0.72381, 0}, {Peak, 1000, 0.7, 0}, {HighShelf, 13000, 0.6, 6.5}, {-1, 0, 0, 0}},
        {{HighPass, 22.546, 0.89187, 0}, {LowShelf, 140, 0.6, 6}, {LowShelf, 140, 0.6, -6}, {LowPass, 26000, 0.5, 0}},
        {{HighPass, 26.242, 0.65734, 0}, {Peak, 110, 0.7, 1}, {HighShelf, 11000, 0.6, 4.5}, {-1, 0, 0, 0}},
        {{HighPass, 38.511, 0.69201, 0}, {Peak, 1000, 0.7, 0}, {Peak, 2000, 0.5, -1.5}, {-1, 0, 0, 0}},
    };
    // These two shelves are the same for every style.
    const Design lowShelf{LowShelf, 180, 0.71, -2.4}, highShelf{HighShelf, 3600, 0.74, 3.8};
    const double fs = 44100.0;
    for (int quality = 0; quality < 3; ++quality)
        for (int style = 0; style < styleCount; ++style)
        {
            SCOPED_TRACE(testing::Message() << kStyleNames[style] << ", quality " << quality);
            EngineSettings s;
            s.style = style;
            s.quality = quality;
            const ChannelProcessor& p = configured(s, fs);
            const double fsOS = fs * double(2 << quality);
            const Row& r = rows[style];
            // A 1e-6 dB tolerance means the designs must match the prototypes almost exactly, not
            // just approximately.
            auto expectDesign = [&](const BiquadCoeffs& c, const Design& d, double rate) {
                for (double f : {20.0, 100.0, 1000.0, 5000.0, 15000.0})
                    EXPECT_NEAR(test::biquadDb(c, f, rate),
                                test::db(std::abs(test::prewarpedPrototype(d.type, d.hz, d.q, d.db, f, rate))), 1e-6)
                        << d.hz << " Hz design at " << f << " Hz";
            };
            for (const ChannelState& ch : p.channels)
            {
                expectDesign(ch.inputHighPass, r.input, fs);
                expectDesign(ch.dryInputHighPass, r.input, fs);
                expectDesign(ch.preFilter, r.pre, fsOS);
                expectDesign(ch.postFilter, r.post, fsOS);
                expectDesign(ch.fixedLowShelf, lowShelf, fsOS);
                expectDesign(ch.fixedHighShelf, highShelf, fsOS);
                // Styles without an extra low-pass must leave it as a pass-through, with b0 = 1
                // and a1 = 0.
                if (r.extraLowPass.type < 0)
                {
                    EXPECT_EQ(ch.extraLowPass.b0, 1.0);
                    EXPECT_EQ(ch.extraLowPass.a1, 0.0);
                }
                else
                {
                    expectDesign(ch.extraLowPass, r.extraLowPass, fsOS);
                }
            }
        }
}

// The rows show the clamps: bias −1..1 (7 acts as 1), tone −12..12 (−30 acts as −12) and low cut
// at most 1000 Hz. High cut is at least 1000 Hz, so 500 becomes 1000. Shelf depth and make-up
// scale with tone: +3 gives a quarter of the +12 values. Low cut sits at 0.94 of the setting with
// Q 0.76, or 0.95 with Q 1.33 when thump is on.
TEST_F(ChannelConfigurationTest, BiasToneAndCutsFromTheSettings)
{
    const double fs = 48000.0;
    const double pi = std::numbers::pi;
    struct Case
    {
        const char* name;
        float bias, tone, lowcut, highcut;
        bool thump, steep;
        float biasOffset;  // Tape: −0.2777 + 0.3·bias
        double lowShelfDb;  // gain of the low tone shelf
        double highShelfDb; // gain of the high tone shelf
        double makeUpDb;
        double lowCutHz, lowCutQ;
        float highCutHz;
    };
    const Case cases[] = {
        {"defaults", 0.0f, 0.0f, 20.0f, 20000.0f, false, false, -0.2777f, 0, 0, 0, 20 * 0.94, 0.76, 20000},
        {"bias -1", -1.0f, 0.0f, 20.0f, 20000.0f, false, false, -0.5777f, 0, 0, 0, 20 * 0.94, 0.76, 20000},
        {"bias +1", 1.0f, 0.0f, 20.0f, 20000.0f, false, false, 0.0223f, 0, 0, 0, 20 * 0.94, 0.76, 20000},
        {"bias beyond", 7.0f, 0.0f, 20.0f, 20000.0f, false, false, 0.0223f, 0, 0, 0, 20 * 0.94, 0.76, 20000},
        {"tone +12", 0.0f, 12.0f, 20.0f, 20000.0f, false, false, -0.2777f, -23.7, 0, 4.77, 20 * 0.94, 0.76, 20000},
        {"tone -12", 0.0f, -12.0f, 20.0f, 20000.0f, false, false, -0.2777f, 0, -23.8, 4.77, 20 * 0.94, 0.76, 20000},
        {"tone -30", 0.0f, -30.0f, 20.0f, 20000.0f, false, false, -0.2777f, 0, -23.8, 4.77, 20 * 0.94, 0.76, 20000},
        {"tone +3", 0.0f, 3.0f, 20.0f, 20000.0f, false, false, -0.2777f, -23.7 / 4, 0, 4.77 / 4, 20 * 0.94, 0.76, 20000},
        {"cuts", 0.0f, 0.0f, 400.0f, 5000.0f, false, true, -0.2777f, 0, 0, 0, 400 * 0.94, 0.76, 5000},
        {"thump", 0.0f, 0.0f, 400.0f, 5000.0f, true, false, -0.2777f, 0, 0, 0, 400 * 0.95, 1.33, 5000},
        {"cuts beyond", 0.0f, 0.0f, 3000.0f, 500.0f, false, false, -0.2777f, 0, 0, 0, 1000 * 0.94, 0.76, 1000},
        // Not a number counts as the lower bound, like anything below it.
        {"NaN", kNaN, kNaN, kNaN, kNaN, false, false, -0.5777f, 0, -23.8, 4.77, 20 * 0.94, 0.76, 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSettings s;
        s.bias = c.bias;
        s.tone = c.tone;
        s.lowcut = c.lowcut;
        s.highcut = c.highcut;
        s.thump = c.thump;
        s.steep = c.steep;
        const ChannelProcessor& p = configured(s, fs);
        // Four times the base rate, as the default settings are taken to oversample here.
        const double fsOS = 4.0 * fs;

        EXPECT_FLOAT_EQ(p.bias.to, c.biasOffset);
        EXPECT_EQ(p.bias.from, p.bias.to); // the first update after configure snaps
        EXPECT_NEAR(test::db(p.makeUp.to), c.makeUpDb, 1e-4);
        // Shelf depths at the far ends of each range.
        EXPECT_NEAR(test::db(std::abs(test::svfResponse(p.toneLowShelfRamp.to, 0.01, fsOS))), c.lowShelfDb, 1e-3);
        EXPECT_NEAR(test::db(std::abs(test::svfResponse(p.meterToneLowShelfRamp.to, 0.01, fs))), c.lowShelfDb, 1e-3);
        EXPECT_NEAR(test::db(std::abs(test::svfResponse(p.toneHighShelfRamp.to, 0.5 * fsOS, fsOS))), c.highShelfDb, 1e-3);
        EXPECT_NEAR(test::db(std::abs(test::svfResponse(p.meterToneHighShelfRamp.to, 0.5 * fs, fs))), c.highShelfDb, 1e-3);
        // With flat tone, the low shelf's output mix reduces to (1, 0, 0) whatever g and k are,
        // and make-up is exactly 1.
        if (c.lowShelfDb == 0.0 && c.highShelfDb == 0.0)
        {
            EXPECT_TRUE(svfCoeffsEqual(p.toneLowShelfRamp.to, SvfCoeffs{p.toneLowShelfRamp.to.g, p.toneLowShelfRamp.to.k, 1, 0, 0}));
            EXPECT_EQ(p.makeUp.to, 1.0f);
        }
        // Low cut: designed whether or not it is on.
        EXPECT_FLOAT_EQ(p.lowCutRamp.to.g, float(std::tan(c.lowCutHz * pi / fs)));
        EXPECT_FLOAT_EQ(p.lowCutRamp.to.k, float(1.0 / c.lowCutQ));
        EXPECT_EQ(p.lowCutRamp.to.m1, -p.lowCutRamp.to.k);
        // Meter high cut at the base rate; the oversampled one of the chosen kind. (The cut
        // smoothers run on the logarithm: the design sees exp(ln f) in float.)
        const double smoothedHighCut = std::exp(std::log(c.highCutHz));
        // The meter cut is capped at 0.45 of the rate, which is 21600 Hz at 48 kHz, so a 20000 Hz
        // setting passes unchanged.
        EXPECT_FLOAT_EQ(p.meterHighCutRamp.to.g, float(std::tan(std::min(0.45 * fs, smoothedHighCut) * pi / fs)));
        // The right channel is checked, and it must match the left's design.
        const ChannelState& ch = p.channels[1];
        // The steep cut is half power at the setting itself; the gentle cut is half power at 1.24
        // times it.
        const double cutDb = c.steep ? test::db(std::abs(test::steepResponse(ch.steepOnePole, ch.steepSection1, ch.steepSection2, c.highCutHz)))
                                     : test::db(std::abs(test::gentleResponse(ch.gentleHighCut, 1.24 * c.highCutHz, fsOS)));
        EXPECT_NEAR(cutDb, -3.0103, 2e-3);
    }
}

// The cutoff is 1.24 × high cut, capped at 0.49 of the oversampled rate. At 48 kHz, 24800 would
// exceed 23520, so the cap applies. The Nyquist power is that of an analog first-order low-pass:
// at 96 kHz and 1240 Hz it is 1/(1 + 38.7²), about 6.7e-4.
TEST_F(ChannelConfigurationTest, GentleHighCutDesign)
{
    struct Case
    {
        double fsOS;
        float highcut;
        double cutoff;
    };
    const Case cases[] = {{96000, 1000, 1240}, {96000, 20000, 24800}, {88200, 20000, 24800}, {48000, 20000, 0.49 * 48000}};
    for (const Case& c : cases)
    {
        GentleHighCut g;
        g.design(c.fsOS, c.highcut);
        const double nyquistPower = 1.0 / (1.0 + std::pow(0.5 * c.fsOS / c.cutoff, 2.0));
        EXPECT_NEAR(std::norm(test::gentleResponse(g, 0.0, c.fsOS)), 1.0, 1e-6);
        EXPECT_NEAR(std::norm(test::gentleResponse(g, c.cutoff, c.fsOS)), 0.5, 1e-6);
        EXPECT_NEAR(std::norm(test::gentleResponse(g, 0.5 * c.fsOS, c.fsOS)), nyquistPower, 1e-6);
    }
    // Fixed coefficients for one design, so any change to the design formula shows up here.
    GentleHighCut g;
    g.design(96000.0, 1000.0f);
    EXPECT_NEAR(g.b0, 0.065315, 1e-6);
    EXPECT_NEAR(g.b1, 0.014158, 1e-6);
    EXPECT_NEAR(g.b2, -0.001521, 1e-6);
    EXPECT_NEAR(g.a1, -0.922048, 1e-6);
}

// The argument list is low cut, high cut, tone and bias. The cut frequencies are passed back
// exactly as designed, so only tone, and later bias, moves.
TEST_F(ChannelConfigurationTest, UpdatesHandTargetsOverAndRedesignOnlyWhatMoved)
{
    EngineSettings s;
    s.tone = 2.0f;
    s.lowcut = 100.0f;
    ChannelProcessor& p = configured(s);
    // The fixture's instance has already taken a control step, so its designs are no longer fresh
    // and the tone shelves stand still.
    EXPECT_FALSE(p.designFresh);
    EXPECT_TRUE(p.toneFixed);
    const SvfCoeffs lowCut = p.lowCutRamp.to;
    const SvfCoeffs toneTarget = p.toneLowShelfRamp.to;
    const float makeUpTarget = p.makeUp.to;
    const float lowCutHz = p.designed.lowCut;
    const float highCutHz = p.designed.highCut;

    // A tone move: the old target becomes the ramp's start, the oversampled shelves ramp.
    p.updateControls({lowCutHz, highCutHz, 5.0f, 0.0f}, 1.0f);
    EXPECT_TRUE(svfCoeffsEqual(p.toneLowShelfRamp.from, toneTarget));
    EXPECT_FALSE(svfCoeffsEqual(p.toneLowShelfRamp.to, toneTarget));
    EXPECT_FALSE(p.toneFixed);
    EXPECT_TRUE(svfCoeffsEqual(p.lowCutRamp.to, lowCut));
    EXPECT_TRUE(svfCoeffsEqual(p.lowCutRamp.from, lowCut));
    EXPECT_EQ(p.makeUp.from, makeUpTarget);
    EXPECT_GT(p.makeUp.to, makeUpTarget);

    // Settled: the shelves stand still and their factors are kept; the make-up stands at its
    // new target instead of ramping up from the old one again in every block.
    const float makeUpMoved = p.makeUp.to;
    // The same values again: nothing moves, so the shelves are fixed with their factors cached,
    // and the make-up ramp collapses onto its target.
    p.updateControls({lowCutHz, highCutHz, 5.0f, 0.0f}, 1.0f);
    EXPECT_TRUE(p.toneFixed);
    const SvfFactors f = svfFactors(p.toneLowShelfRamp.to.g, p.toneLowShelfRamp.to.k);
    EXPECT_EQ(p.toneLowShelfFixed.a1, f.a1);
    EXPECT_EQ(p.toneLowShelfFixed.a3, f.a3);
    EXPECT_EQ(p.makeUp.from, makeUpMoved);
    EXPECT_EQ(p.makeUp.to, makeUpMoved);

    // A bias move ramps the offset and the post gain across the next block.
    const float postBefore = p.postGain.to;
    // Bias goes 0 → 0.6: for Tape the offset ramps from −0.2777 by 0.3 × 0.6, and the post gain
    // follows the new offset.
    p.updateControls({lowCutHz, highCutHz, 5.0f, 0.6f}, 1.0f);
    EXPECT_FLOAT_EQ(p.bias.from, -0.2777f);
    EXPECT_FLOAT_EQ(p.bias.to, -0.2777f + 0.18f);
    EXPECT_EQ(p.postGain.from, postBefore);
    EXPECT_EQ(p.postGain.to, p.postGainFor(p.bias.to, 1.0f));
}

// Configure snaps every smoother to its clamped target: low cut 5 Hz becomes ln 20, and a NaN high
// cut becomes ln 1000. With autogain on and tone non-zero, the on/off ramp is at 1 and the EQ is
// active.
TEST_F(ChannelConfigurationTest, ConfigureSnapsSmoothersAndRestartsTheModel)
{
    EngineSettings s;
    s.drive = 7.0f;
    s.bias = 0.4f;
    s.tone = -3.0f;
    s.lowcut = 5.0f;
    s.highcut = kNaN;
    s.autogain = true;
    ChannelProcessor& p = configured(s);
    EXPECT_EQ(p.driveTarget, p.driveDb(s));
    EXPECT_EQ(p.driveSmoother.stage1, double(p.driveTarget));
    EXPECT_EQ(p.biasSmoother.stage2, double(0.4f));
    EXPECT_EQ(p.toneSmoother.stage1, double(-3.0f));
    EXPECT_EQ(p.lowCutSmoother.stage2, double(std::log(20.0f)));
    EXPECT_EQ(p.highCutSmoother.stage2, double(std::log(1000.0f)));
    EXPECT_EQ(p.autoGain.onOffRamp.stage2, 1.0);
    EXPECT_TRUE(p.autoGain.eqActive); // tone is not 0

    s.autogain = false;
    s.tone = 0.0f;
    // A second configure on the same instance must drop the state the first one left.
    p.configure(s, channelKeyOf(s));
    // A drive key far below any drive value shown above (about −3 to 53 dB).
    EXPECT_EQ(p.modelKey.driveDb, -1e9f);
    EXPECT_EQ(p.autoGain.onOffRamp.stage1, 0.0);
    EXPECT_FALSE(p.autoGain.eqActive);
    EXPECT_TRUE(p.designFresh);
    EXPECT_EQ(p.seenTone, 0.0f);
}

} // namespace
} // namespace brindlow
