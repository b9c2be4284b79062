#include "AutoGain.h"

#include "ChannelHarness.h"
#include "LoudnessFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace brindlow {
namespace {

using test::ChannelHarness;

constexpr double kFs = 48000.0;
constexpr int kLatency = 113;
const char* const kStyleNames[] = {"Tape", "Tube", "Transformer", "Triode", "Pentode"};

// Pink-ish noise (three one-pole bands) scaled to an RMS level.
std::vector<float> pinkNoise(int n, float rms, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<float> v(static_cast<std::size_t>(n));
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, sum = 0.0;
    for (float& x : v)
    {
        const double w = white(rng);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        x = float(b0 + b1 + b2 + w * 0.1848);
        sum += double(x) * x;
    }
    const double scale = rms / std::sqrt(sum / n);
    for (float& x : v)
        x = float(x * scale);
    return v;
}

// Per-sample K-weighted stereo power, as the engine meters it.
std::vector<double> kPower(const std::vector<float>& left, const std::vector<float>& right)
{
    LoudnessFilter l, r;
    designLoudnessFilter(l, kFs);
    designLoudnessFilter(r, kFs);
    std::vector<double> p(left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        const double a = l.process(left[i]), b = r.process(right[i]);
        p[i] = 0.5 * (a * a + b * b);
    }
    return p;
}

// The largest deviation of the output's loudness from the (latency-aligned) input's over 400 ms
// windows, 100 ms apart, from `from` seconds on.
double worstLoudnessError(const std::vector<double>& in, const std::vector<double>& out, double from)
{
    const std::size_t window = std::size_t(0.4 * kFs), hop = window / 4;
    double worst = 0.0;
    for (std::size_t i = std::size_t(from * kFs); i + window <= out.size(); i += hop)
    {
        double a = 0.0, b = 0.0;
        for (std::size_t k = i; k < i + window; ++k)
        {
            a += in[k - kLatency];
            b += out[k];
        }
        const double error = 10.0 * std::log10(b / a);
        if (std::fabs(error) > std::fabs(worst))
            worst = error;
    }
    return worst;
}

struct LoudnessRun
{
    double worstError;
    float minGainDb, maxGainDb, finalGainDb;
};

// Runs pink noise through one instance with Auto Gain on; `move` changes the settings along
// the way (called every 64 samples with the time in seconds).
template <typename Move>
LoudnessRun runWithAutoGain(EngineSettings s, double seconds, float rms, double measureFrom, Move&& move)
{
    const int n = int(seconds * kFs);
    const std::vector<float> left = pinkNoise(n, rms, 1), right = pinkNoise(n, rms, 2);
    s.autogain = true;
    ChannelHarness h;
    h.prepare(kFs);
    h.start(s);
    std::vector<float> l = left, r = right;
    LoudnessRun run{0.0, 1e9f, -1e9f, 0.0f};
    for (int done = 0; done < n; done += 64)
    {
        move(h.settings, double(done) / kFs);
        h.process(l.data() + done, r.data() + done, std::min(64, n - done));
        run.minGainDb = std::min(run.minGainDb, h.instance.autoGain.lastGainDb);
        run.maxGainDb = std::max(run.maxGainDb, h.instance.autoGain.lastGainDb);
    }
    run.finalGainDb = h.instance.autoGain.lastGainDb;
    run.worstError = worstLoudnessError(kPower(left, right), kPower(l, r), measureFrom);
    return run;
}

// A prepared automatic gain on its own, its gain applied (ramp at 1).
class AutoGainTest : public testing::Test
{
protected:
    void prepare(int latency)
    {
        gain.prepare(kFs, latency);
        gain.reset();
        gain.onOffRamp.setValue(1.0);
    }

    // One run of silence (all powers zero); returns the gain applied at each sample.
    std::vector<float> silentRun(int count, int phase, float offsetDb)
    {
        float left[16] = {}, right[16] = {}, zeros[16] = {}, weights[20] = {}, snapshot[20] = {};
        float* const wet[2] = {left, right};
        std::vector<float> out;
        for (int i = 0; i < count; ++i)
            left[i] = 1.0f;
        gain.processRun(wet, zeros, zeros, count, true, 0, kFs, offsetDb, phase, weights, snapshot, nullptr);
        for (int i = 0; i < count; ++i)
            out.push_back(20.0f * std::log10(left[i]));
        return out;
    }

    AutoGain gain;
};

TEST_F(AutoGainTest, SoftKneeAndLimits)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float raw, applied;
    } cases[] = {{0.0f, 0.0f},    {5.0f, 5.0f},         {11.0f, 11.0f},    {11.5f, 11.4375f}, {12.0f, 11.75f},
                 {12.99f, 11.9999f}, {13.0f, 12.0f},    {40.0f, 12.0f},    {inf, 12.0f},      {-79.9f, -79.9f},
                 {-80.0f, -80.0f},   {-200.0f, -80.0f}, {-inf, -80.0f},    {std::numeric_limits<float>::quiet_NaN(), -80.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(autoGainLimit(c.raw), c.applied, 1e-4f) << c.raw;
}

TEST_F(AutoGainTest, OutputKeepsTheInputLoudnessOverTheDriveRange)
{
    // Drive swept from 0 to 10 over two seconds after half a second at 0, then held.
    for (int style = 0; style < 5; ++style)
        for (float punish : {0.0f, 10.0f})
        {
            EngineSettings s;
            s.style = style;
            s.quality = 0;
            s.punish = punish;
            const LoudnessRun run = runWithAutoGain(s, 3.0, 0.1f, 0.5, [](EngineSettings& e, double t) {
                e.drive = float(std::clamp((t - 0.5) / 2.0 * 10.0, 0.0, 10.0));
            });
            EXPECT_LT(std::fabs(run.worstError), punish > 0.0f ? 1.5 : 1.0) << kStyleNames[style] << ", punish " << punish;
            EXPECT_GE(run.minGainDb, -80.0f);
            EXPECT_LE(run.maxGainDb, 12.0f);
        }
}

TEST_F(AutoGainTest, ToneMoveIsPredictedFromTheInputSpectrum)
{
    // Tone to +12 at once: the level term follows the EQ before the delayed measurement does.
    for (int style = 0; style < 5; ++style)
    {
        EngineSettings s;
        s.style = style;
        s.quality = 0;
        s.drive = 4.0f;
        const LoudnessRun run = runWithAutoGain(s, 2.5, 0.1f, 0.5, [](EngineSettings& e, double t) { e.tone = t < 1.0 ? 0.0f : 12.0f; });
        EXPECT_LT(std::fabs(run.worstError), 1.0) << kStyleNames[style];
    }
}

TEST_F(AutoGainTest, GainStaysWithinItsCeilingAndFloor)
{
    // Both cuts at 1000 Hz, steep and with "Thump", and the highs toned down take more of the
    // level than the ceiling gives back. A quiet input at low drive asks for a small lift, a hot
    // one at full drive for a cut.
    struct Case
    {
        float drive, tone, lowcut, highcut;
        bool sharp;
        float rms;
        float lo, hi; // where the settled gain must lie
    };
    const Case cases[] = {{0.0f, -12.0f, 1000.0f, 1000.0f, true, 0.1f, 12.0f, 12.0f},
                          {0.0f, 0.0f, 20.0f, 20000.0f, false, 0.001f, -3.0f, 4.0f},
                          {10.0f, 0.0f, 20.0f, 20000.0f, false, 0.5f, -12.0f, -3.0f}};
    for (const Case& c : cases)
    {
        EngineSettings s;
        s.drive = c.drive;
        s.tone = c.tone;
        s.lowcut = c.lowcut;
        s.highcut = c.highcut;
        s.steep = s.thump = c.sharp;
        s.punish = c.drive > 5.0f ? 10.0f : 0.0f;
        const LoudnessRun run = runWithAutoGain(s, 1.5, c.rms, 0.5, [](EngineSettings&, double) {});
        EXPECT_GE(run.minGainDb, -80.0f);
        EXPECT_LE(run.maxGainDb, 12.0f);
        EXPECT_LE(run.finalGainDb, c.hi);
        EXPECT_GE(run.finalGainDb, c.lo);
    }
}

TEST_F(AutoGainTest, SwitchingOffFadesToUnityWhileTheMeasurementGoesOn)
{
    EngineSettings s;
    s.drive = 4.0f;
    s.autogain = true;
    ChannelHarness h;
    h.prepare(kFs);
    h.start(s);
    const int n = int(3.0 * kFs);
    std::vector<float> l = pinkNoise(n, 0.1f, 3), r = pinkNoise(n, 0.1f, 4);
    int at = 0;
    auto advance = [&](double seconds) {
        const int count = int(seconds * kFs);
        h.process(l.data() + at, r.data() + at, count);
        at += count;
    };
    advance(1.0);
    const float measured = h.instance.autoGain.lastGainDb;
    ASSERT_LT(measured, -6.0f);

    h.settings.autogain = false;
    advance(0.015); // one time constant of two stages: 2/e of the way left
    EXPECT_NEAR(h.lastRamp, 2.0 * std::exp(-1.0), 2e-3);
    const double timeBefore = h.instance.autoGain.measuredTime;
    advance(0.3);
    EXPECT_EQ(h.lastRamp, 0.0f);
    EXPECT_EQ(h.instance.autoGain.lastGainDb, 0.0f);
    EXPECT_GT(h.instance.autoGain.measuredTime, timeBefore + 0.29);
    // Off: the wet signal passes at unity.
    std::vector<float> probeL(l.begin() + at, l.begin() + at + 64), probeR(r.begin() + at, r.begin() + at + 64);
    ChannelHarness copy = h;
    copy.settings.autogain = false;
    copy.process(probeL.data(), probeR.data(), 64);
    EXPECT_EQ(copy.instance.autoGain.lastGainDb, 0.0f);

    h.settings.autogain = true;
    advance(0.3);
    EXPECT_EQ(h.lastRamp, 1.0f);
    EXPECT_NEAR(h.instance.autoGain.lastGainDb, measured, 0.5);
}

TEST_F(AutoGainTest, ModelOffsetIsInterpolatedAcrossEachControlPeriodAndDelayed)
{
    prepare(kLatency);
    const float offsets[] = {6.0f, -2.0f, 4.5f, 4.5f, 0.25f, -7.0f, 3.0f, 1.0f, 2.0f, -1.0f, 0.0f, 5.0f};
    std::vector<float> applied, written;
    std::mt19937 rng(11);
    for (std::size_t period = 0; period < std::size(offsets); ++period)
        for (int phase = 0; phase < 16;)
        {
            const int count = std::min(int(rng() % 6) + 1, 16 - phase);
            const std::vector<float> g = silentRun(count, phase, offsets[period]);
            applied.insert(applied.end(), g.begin(), g.end());
            phase += count;
        }
    // What each sample wrote: the first period's offset at once, then linear ramps that reach
    // each period's offset at its last sample.
    for (std::size_t period = 0; period < std::size(offsets); ++period)
        for (int i = 0; i < 16; ++i)
        {
            const float prev = period == 0 ? offsets[0] : offsets[period - 1];
            written.push_back(prev + (offsets[period] - prev) * (float(i + 1) / 16.0f));
        }
    for (std::size_t j = 0; j < applied.size(); ++j)
    {
        // The delayed offset: while the ring fills, the first one.
        const float expected = j < std::size_t(kLatency) ? offsets[0] : written[j - kLatency];
        ASSERT_NEAR(applied[j], expected, 2e-5f) << "sample " << j;
    }
    EXPECT_EQ(written[16 * 3 - 1], 4.5f);
}

TEST_F(AutoGainTest, LevelOffsetDecaysLinearlyToZero)
{
    for (float start : {2.5f, -2.5f, 1.0f})
    {
        prepare(0);
        gain.offsetTrim = start;
        gain.offsetTrimStep = start / float(0.3 * kFs);
        std::vector<float> g;
        for (int run = 0; run < int(0.4 * kFs) / 16; ++run)
        {
            const std::vector<float> r = silentRun(16, 0, 0.0f);
            g.insert(g.end(), r.begin(), r.end());
        }
        const std::size_t zeroAt = std::size_t(std::find(g.begin(), g.end(), 0.0f) - g.begin());
        EXPECT_NEAR(double(zeroAt), 0.3 * kFs, 2.0) << start;
        EXPECT_NEAR(g[zeroAt / 2], start / 2.0f, 0.01f);
        for (std::size_t i = zeroAt; i < g.size(); ++i)
            ASSERT_EQ(g[i], 0.0f);
        for (std::size_t i = 1; i < zeroAt; ++i)
            ASSERT_LE(std::fabs(g[i]), std::fabs(g[i - 1]));
    }
}

// Powers and a wet signal: the wet is a 1 kHz sine; the drive-side power exceeds its K-weighted
// power by `eqExcessDb` (so the residual heads for that figure), the input power exceeds the
// drive-side power by `inputExcessDb` (the level term).
struct ResidualFeed
{
    std::vector<float> wet, eq, input;

    explicit ResidualFeed(int n, double eqExcessDb, double inputExcessDb = 0.0)
    {
        LoudnessFilter l, r;
        designLoudnessFilter(l, kFs);
        designLoudnessFilter(r, kFs);
        for (int i = 0; i < n; ++i)
        {
            const float x = float(0.1 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kFs));
            const float k = l.process(x), k2 = r.process(x);
            const double power = (k * k + k2 * k2) * 0.5 * std::pow(10.0, eqExcessDb / 10.0);
            wet.push_back(x);
            eq.push_back(float(power));
            input.push_back(float(power * std::pow(10.0, inputExcessDb / 10.0)));
        }
    }

    // The gain applied at each sample.
    std::vector<float> run(AutoGain& g)
    {
        std::vector<float> out;
        float weights[20] = {}, snapshot[20] = {};
        for (std::size_t at = 0; at + 16 <= wet.size(); at += 16)
        {
            float left[16], right[16];
            std::copy_n(wet.begin() + long(at), 16, left);
            std::copy_n(wet.begin() + long(at), 16, right);
            float* const w[2] = {left, right};
            g.processRun(w, input.data() + at, eq.data() + at, 16, true, 0, kFs, 0.0f, 0, weights, snapshot, nullptr);
            for (int i = 0; i < 16; ++i)
                out.push_back(g.lastGainDb);
        }
        return out;
    }
};

TEST_F(AutoGainTest, LevelAndResidualTermsAreBounded)
{
    const struct
    {
        double eqExcessDb, inputExcessDb;
        float settled;
    } cases[] = {
        {8.0, 0.0, 8.0f},     // residual alone
        {0.0, -6.0, -6.0f},   // level term alone
        {-120.0, 0.0, -80.0f}, // residual floor
        {0.0, -50.0, -24.0f}, // level-term floor
        {0.0, 60.0, 12.0f},   // level term held at 48 dB, the sum at the ceiling
        {20.0, 20.0, 12.0f},
        {30.0, -20.0, 4.0f},  // residual held at 24 dB
    };
    for (const auto& c : cases)
    {
        prepare(0);
        ResidualFeed feed(int(1.0 * kFs), c.eqExcessDb, c.inputExcessDb);
        const std::vector<float> g = feed.run(gain);
        EXPECT_NEAR(g.back(), c.settled, 0.02f) << c.eqExcessDb << ", " << c.inputExcessDb;
        for (float v : g)
            ASSERT_TRUE(v >= -80.0f && v <= 12.0f);
    }
}

TEST_F(AutoGainTest, ResidualAfterASwitchIsCappedUntilItsMeasurementIsOld)
{
    ResidualFeed feed(int(0.8 * kFs), 8.0);
    auto at = [](double seconds) { return std::size_t(seconds * kFs); };

    prepare(0);
    const std::vector<float> free = feed.run(gain);
    EXPECT_NEAR(free.back(), 8.0f, 0.05f);

    for (float previousResidual : {0.0f, -5.0f, 3.5f})
    {
        prepare(0);
        gain.previousInput = 1e30; // an old instance far louder: the release runs on time alone
        gain.previousResidual = previousResidual;
        const std::vector<float> capped = feed.run(gain);
        const float cap = std::max(previousResidual, 0.0f) + 3.0f;
        for (std::size_t i = 0; i < at(0.05); ++i)
            ASSERT_LE(capped[i], cap + 0.1f) << i;
        for (std::size_t i = 0; i < capped.size(); ++i)
            ASSERT_LE(capped[i], free[i] + 1e-6f) << i;
        if (cap + 1.0f < free[at(0.1)])
            EXPECT_LT(capped[at(0.1)], free[at(0.1)] - 1.0f);
        EXPECT_NEAR(capped.back(), 8.0f, 0.05f);
        EXPECT_EQ(gain.previousInput, 0.0);
    }
}

TEST_F(AutoGainTest, ExactSilenceRestartsTheMeasurement)
{
    for (bool interrupted : {false, true})
    {
        prepare(0);
        ResidualFeed feed(int(0.5 * kFs), 2.0);
        feed.run(gain);
        ASSERT_GT(gain.measuredTime, 0.4);
        const int limit = gain.silentLimit;
        EXPECT_EQ(limit, 76800);

        float weights[20] = {}, snapshot[20] = {}, left[16] = {}, right[16] = {};
        float* const w[2] = {left, right};
        float power[16] = {};
        for (int done = 0; done < limit; done += 16)
        {
            power[0] = interrupted && done == limit / 2 ? 1e-30f : 0.0f;
            ASSERT_GT(gain.measuredTime, 0.0) << done;
            gain.processRun(w, power, power, 16, true, 0, kFs, 0.0f, 0, weights, snapshot, nullptr);
        }
        if (interrupted)
        {
            EXPECT_GT(gain.measuredTime, 0.4); // one non-zero power started the count again
        }
        else
        {
            EXPECT_EQ(gain.measuredTime, 0.0);
            EXPECT_EQ(gain.residual, 0.0);
            EXPECT_EQ(gain.detectorCoefficient, float(std::exp(-1.0 / (0.05 * kFs))));
        }
    }
}

TEST_F(AutoGainTest, HandOversCopyWhatTheirSwitchNeeds)
{
    AutoGain old;
    old.prepare(kFs, kLatency);
    old.reset();
    ResidualFeed feed(int(0.3 * kFs), 3.0);
    old.onOffRamp.setValue(1.0);
    feed.run(old);
    old.eqHold = 100;
    old.toneCountdown = 5;

    prepare(kLatency);
    gain.eqHold = 50;
    gain.toneCountdown = 9;
    gain.eqActive = true;
    copyAutoGainState(gain, old);
    EXPECT_EQ(gain.residual, old.residual);
    EXPECT_EQ(gain.smoothedWet, old.smoothedWet);
    EXPECT_EQ(gain.measuredTime, old.measuredTime);
    EXPECT_EQ(gain.eqHold, 100);
    EXPECT_EQ(gain.toneCountdown, 9);
    EXPECT_TRUE(gain.eqActive);
    EXPECT_EQ(gain.offsetDb, 1e9f);     // the ring and the offsets stay the instance's own
    EXPECT_EQ(gain.powerRingCount, 0u);

    gain.cloneFrom(old);
    EXPECT_EQ(gain.offsetDb, old.offsetDb);
    EXPECT_EQ(gain.powerRingCount, old.powerRingCount);
    EXPECT_EQ(gain.powerRingIndex, old.powerRingIndex);
    EXPECT_EQ(gain.lastGainDb, old.lastGainDb);
    EXPECT_TRUE(gain.eqActive);

    // Both now continue alike.
    const std::vector<float> a = feed.run(gain), b = feed.run(old);
    EXPECT_EQ(a, b);

    gain.restartMeasurement();
    EXPECT_EQ(gain.measuredTime, 0.0);
    EXPECT_EQ(gain.smoothedInput, 0.0);
    EXPECT_EQ(gain.residual, old.residual); // kept
}

TEST_F(AutoGainTest, FirstEqChangeIsPredictedAgainstAFlatResponse)
{
    // An EQ that takes the lows, a spectrum heavy in them. While the latency-delayed drive-side
    // measurement still shows the response the ring started with, the level term heads for
    // minus the prediction along its 2 ms smoothing (input and drive-side powers are equal, the
    // wet is silent, so nothing else adds to the gain).
    float weights[20], snapshot[20];
    double num = 0.0, den = 0.0;
    for (int j = 0; j < 20; ++j)
    {
        weights[j] = 0.2f + 0.04f * float(j);
        snapshot[j] = 1.0f / float(j + 1);
        num += double(weights[j]) * snapshot[j];
        den += snapshot[j];
    }
    const float againstFlat = float(10.0 * std::log10(num / den));
    ASSERT_LT(againstFlat, -3.0f);
    const struct
    {
        const char* name;
        bool eqBefore;
        float prediction;
    } cases[] = {{"after a time without EQ", false, againstFlat}, {"EQ on from the start", true, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        prepare(kLatency);
        float wet0[16] = {}, wet1[16] = {}, power[16];
        std::fill(std::begin(power), std::end(power), 1e-3f);
        float* const wet[2] = {wet0, wet1};
        gain.eqActive = c.eqBefore;
        for (int run = 0; run < 10; ++run)
            gain.processRun(wet, power, power, 16, true, 0, kFs, 0.0f, 0, weights, snapshot, nullptr);
        ASSERT_EQ(gain.lastGainDb, 0.0f);

        gain.eqActive = true;
        const double lc = gain.levelCoefficient;
        for (int sample = 0; sample < kLatency - 1; ++sample)
        {
            gain.processRun(wet, power, power, 1, true, 0, kFs, 0.0f, sample & 15, weights, snapshot, nullptr);
            const double expected = -c.prediction * (1.0 - std::pow(lc, sample + 1));
            ASSERT_NEAR(gain.lastGainDb, expected, 1e-5) << sample;
        }
    }
}

TEST_F(AutoGainTest, LevelPowersGetTheirSlowSmoothingOnlyOnAnOldMeasurementWithEq)
{
    // A steadily rising input power: the 80 ms smoothing of the level powers shows as slowInput
    // lagging the detector. It stays off without EQ, for the first 0.4 s of measurement, for
    // 0.3 s after an EQ change (returning over 0.15 s), and during a pre-roll or a fresh fade.
    const struct
    {
        const char* name;
        bool eqActive;
        double eqChangeAt; // seconds; below 0: none
        int preRoll, fast;
    } cases[] = {{"no EQ", false, -1.0, 0, 0},
                 {"EQ", true, -1.0, 0, 0},
                 {"EQ changed at 0.6 s", true, 0.6, 0, 0},
                 {"EQ in a pre-roll", true, -1.0, 16, 0},
                 {"EQ in a fresh fade", true, -1.0, 0, 16}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        prepare(0);
        gain.eqActive = c.eqActive;
        ResidualFeed feed(int(1.2 * kFs), 0.0);
        for (std::size_t i = 0; i < feed.input.size(); ++i)
            feed.input[i] *= float(1.0 + double(i) / kFs);
        float weights[20] = {}, snapshot[20] = {};
        for (std::size_t at = 0; at + 16 <= feed.wet.size(); at += 16)
        {
            const double t = double(at) / kFs;
            if (c.eqChangeAt > 0.0 && at == std::size_t(c.eqChangeAt * kFs))
                gain.eqHold = gain.eqHoldReload;
            float left[16], right[16];
            std::copy_n(feed.wet.begin() + long(at), 16, left);
            std::copy_n(feed.wet.begin() + long(at), 16, right);
            float* const w[2] = {left, right};
            gain.fastSamples = c.fast;
            gain.processRun(w, feed.input.data() + at, feed.eq.data() + at, 16, true, c.preRoll, kFs, 0.0f, 0,
                            weights, snapshot, nullptr);
            const bool lagging = gain.slowInput != float(gain.smoothedInput);
            // Runs that straddle the points where the smoothing turns on or off are skipped.
            const double edge = 32.0 / kFs;
            const double sinceChange = c.eqChangeAt > 0.0 ? t - c.eqChangeAt : -1.0;
            const bool held = sinceChange >= 0.0 && sinceChange < 0.3;
            const bool straddles = std::fabs(gain.measuredTime - 0.4) < edge || std::fabs(sinceChange - 0.3) < edge;
            if (!straddles)
                ASSERT_EQ(lagging, c.eqActive && gain.measuredTime > 0.4 && !held && c.preRoll == 0 && c.fast == 0)
                    << "at " << t << " s, measured " << gain.measuredTime << " s";
        }
        EXPECT_GT(gain.measuredTime, 1.1);
    }
}

TEST_F(AutoGainTest, PreRollAndFreshFadeShortenTheSmoothing)
{
    // A settled measurement (residual 8 dB, level term 0) knocked off by 8 dB in the residual
    // and 6 dB in the level term, against an undisturbed copy: the gaps decay with the normal
    // smoothing; a fresh fade (fastSamples) adds its 10 ms smoothing of the residual for its
    // leading samples; during the pre-roll both follow the measurement at once.
    prepare(0);
    gain.eqActive = true;
    ResidualFeed settle(int(1.0 * kFs), 8.0);
    settle.run(gain);
    ASSERT_NEAR(gain.residual, 8.0, 0.05);
    ASSERT_NEAR(gain.levelTerm, 0.0f, 1e-3f);

    const int runs = 30; // 10 ms
    ResidualFeed feed(16 * runs, 8.0);
    const double rc = std::exp(-1.0 / (0.15 * kFs)); // 0.4 s into the measurement
    const double fc = gain.fastCoefficient;
    const double lc = gain.levelCoefficient;
    const struct
    {
        int preRoll, fast;
        double residualGap, levelGap; // after `runs` runs and after the first one
    } cases[] = {
        {0, 0, std::pow(rc, 16 * runs), std::pow(lc, 16)},
        {0, 16, std::pow(fc * rc, 16 * runs), std::pow(lc, 16)},
        {0, 5, std::pow(fc, 5 * runs) * std::pow(rc, 16 * runs), std::pow(lc, 16)},
        {16, 0, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pre-roll " << c.preRoll << ", fast " << c.fast);
        AutoGain knocked = gain, undisturbed = gain;
        knocked.residual -= 8.0;
        knocked.levelTerm += 6.0f;
        float weights[20] = {}, snapshot[20] = {};
        for (int run = 0; run < runs; ++run)
        {
            for (AutoGain* g : {&knocked, &undisturbed})
            {
                float left[16], right[16];
                std::copy_n(feed.wet.begin() + 16 * run, 16, left);
                std::copy_n(feed.wet.begin() + 16 * run, 16, right);
                float* const w[2] = {left, right};
                g->fastSamples = c.fast;
                g->processRun(w, feed.input.data() + 16 * run, feed.eq.data() + 16 * run, 16, true, c.preRoll, kFs,
                              0.0f, 0, weights, snapshot, nullptr);
                EXPECT_EQ(g->fastSamples, 0);
            }
            if (run == 0)
                EXPECT_NEAR((knocked.levelTerm - undisturbed.levelTerm) / 6.0, c.levelGap, 1e-4);
        }
        EXPECT_NEAR((undisturbed.residual - knocked.residual) / 8.0, c.residualGap, 1e-4);
        if (c.preRoll > 0)
            EXPECT_EQ(knocked.holdFraction, 1.0); // the first measurement counts as settled
        else
            EXPECT_LT(knocked.holdFraction, 1.0);
    }
}

TEST_F(AutoGainTest, UnpreparedRunLeavesTheWetAndReportsTheRamp)
{
    // Not prepared, or given an unusable rate: nothing is measured or scaled, and the ramp the
    // caller fades with is the on/off ramp's value, not what its array held.
    const struct
    {
        bool prepared;
        double rate;
        double ramp;
    } cases[] = {{false, kFs, 0.0}, {false, kFs, 1.0}, {true, 0.0, 1.0}, {true, std::nan(""), 0.0}};
    for (const auto& c : cases)
    {
        AutoGain g;
        if (c.prepared)
        {
            g.prepare(kFs, kLatency);
            g.reset();
        }
        g.onOffRamp.setValue(c.ramp);
        float left[16], right[16], ramp[16], power[16], weights[20] = {}, snapshot[20] = {};
        std::fill(std::begin(left), std::end(left), 0.5f);
        std::fill(std::begin(right), std::end(right), -0.5f);
        std::fill(std::begin(ramp), std::end(ramp), 7.0f);
        std::fill(std::begin(power), std::end(power), 1e-3f);
        float* const w[2] = {left, right};
        g.processRun(w, power, power, 16, true, 0, c.rate, 6.0f, 0, weights, snapshot, ramp);
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ(ramp[i], float(c.ramp)) << i;
            EXPECT_EQ(left[i], 0.5f);
            EXPECT_EQ(right[i], -0.5f);
        }
        EXPECT_EQ(g.lastGainDb, 0.0f);
    }
}

} // namespace
} // namespace brindlow
