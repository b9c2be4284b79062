#include "ChannelProcessor.h"

#include "ChainResponse.h"
#include "ChannelHarness.h"
#include "FilterResponse.h"
#include "InstanceFixture.h"
#include "LoudnessFilter.h"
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

using test::ChannelHarness;
using test::Complex;

constexpr double kRates[] = {44100.0, 48000.0, 96000.0};
const char* const kStyleNames[] = {"Tape", "Tube", "Transformer", "Triode", "Pentode"};

EngineSettings neutral(int style, int quality)
{
    EngineSettings s;
    s.style = style;
    s.quality = quality;
    s.autogain = false;
    return s;
}

struct Responses
{
    std::vector<double> wet;
    std::vector<double> dry;
};

// Impulse responses (left channel) of the wet path and of the dry copy. The wet response is the
// odd part of the responses to +A and −A: A keeps the shaper near its bias point, and the odd part
// cancels what curvature remains while staying far above the float rounding of the bias point.
Responses impulseResponses(const EngineSettings& s, double fs, int length, float amplitude = 1e-2f)
{
    std::vector<float> out[2][2];
    for (int sign = 0; sign < 2; ++sign)
    {
        ChannelHarness h;
        h.prepare(fs);
        h.start(s);
        const std::size_t size = std::size_t(length);
        std::vector<float> left(size, 0.0f), right(size, 0.0f), dryLeft(size), dryRight(size);
        left[0] = right[0] = sign == 0 ? amplitude : -amplitude;
        // Host blocks of awkward sizes: the grid runs on across them.
        for (int done = 0; done < length;)
        {
            const int n = std::min(37, length - done);
            h.process(left.data() + done, right.data() + done, n, dryLeft.data() + done, dryRight.data() + done);
            done += n;
        }
        EXPECT_EQ(left, right);
        out[sign][0] = left;
        out[sign][1] = dryLeft;
    }
    Responses r;
    for (std::size_t i = 0; i < out[0][0].size(); ++i)
    {
        r.wet.push_back((double(out[0][0][i]) - double(out[1][0][i])) / (2.0 * amplitude));
        r.dry.push_back(double(out[0][1][i]) / amplitude);
    }
    return r;
}

// Steady-state responses at the probe frequencies (moved to the nearest bin of the measured
// stretch, about 0.17 s after as long a warm-up): the complex ratio of output to input, with the
// engine latency taken out. A multi-tone of small
// tones, and the odd part of +x and −x, as above.
struct ToneResponses
{
    std::vector<double> freqs;
    std::vector<Complex> wet;
    std::vector<Complex> dry;
};

ToneResponses toneResponses(const EngineSettings& s, double fs, const std::vector<double>& probes)
{
    const int length = fs > 50000.0 ? 1 << 14 : 1 << 13;
    ToneResponses r;
    std::vector<double> phases;
    for (double f : probes)
    {
        r.freqs.push_back(std::round(f * length / fs) * fs / length);
        phases.push_back(2.39996 * double(phases.size())); // spread the tones' phases
    }
    const std::size_t size = 2 * length;
    std::vector<float> input(size, 0.0f);
    for (std::size_t i = 0; i < size; ++i)
    {
        double x = 0.0;
        for (std::size_t k = 0; k < r.freqs.size(); ++k)
            x += 0.003 * std::cos(2.0 * std::numbers::pi * r.freqs[k] * double(i) / fs + phases[k]);
        input[i] = float(x);
    }
    std::vector<float> wet[2], dry;
    for (int sign = 0; sign < 2; ++sign)
    {
        ChannelHarness h;
        h.prepare(fs);
        h.start(s);
        std::vector<float> left(size), right(size), dryLeft(size), dryRight(size);
        for (std::size_t i = 0; i < size; ++i)
            left[i] = right[i] = sign == 0 ? input[i] : -input[i];
        h.process(left.data(), right.data(), int(size), dryLeft.data(), dryRight.data());
        wet[sign] = left;
        if (sign == 0)
            dry = dryLeft;
    }
    // The second half holds whole periods of every tone.
    auto bin = [&](auto value, double f) {
        Complex sum = 0.0;
        for (std::size_t i = length; i < size; ++i)
            sum += value(i) * std::polar(1.0, -2.0 * std::numbers::pi * f * double(i) / fs);
        return sum;
    };
    for (double f : r.freqs)
    {
        const Complex in = bin([&](std::size_t i) { return double(input[i]); }, f);
        const Complex unDelay = std::polar(1.0, 2.0 * std::numbers::pi * f * 113.0 / fs);
        const Complex w = bin([&](std::size_t i) { return 0.5 * (double(wet[0][i]) - double(wet[1][i])); }, f);
        const Complex d = bin([&](std::size_t i) { return double(dry[i]); }, f);
        r.wet.push_back(w / in * unDelay);
        r.dry.push_back(d / in * unDelay);
    }
    return r;
}

// An instance with its filters designed for the settings, as after its first control step.
struct Designed
{
    ChannelHarness h;
    Designed(const EngineSettings& s, double fs)
    {
        h.prepare(fs);
        h.start(s);
        float l = 0.0f, r = 0.0f;
        h.process(&l, &r, 1);
    }
    const ChannelProcessor& instance() const { return h.instance; }
};

int peakIndex(const std::vector<double>& h)
{
    return int(std::max_element(h.begin(), h.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); })
               - h.begin());
}

// Everything between the kernel's input and output is linear here: the style's filters, the 16 Hz
// high-pass and the kernel's small-signal gain (its slope at the bias point times the post gain).
Complex expectedNeutralResponse(const ChannelProcessor& p, double freq)
{
    const ChannelState& ch = p.channels[0];
    const StyleRecord& row = styleTable[std::size_t(p.style)];
    const double fs = p.sampleRate;
    const double fsOS = p.oversampledRate();
    const ShaperModel* model = getShaperModel(p.style);
    const double t = p.bias.to;
    const double slope = (model->value(t + 1e-6) - model->value(t - 1e-6)) / 2e-6;
    Complex h = test::biquadResponse(ch.inputHighPass, freq, fs) * double(p.driveGain.to)
                * test::biquadResponse(ch.preFilter, freq, fsOS) * slope * double(p.postGain.to)
                * test::biquadResponse(ch.postFilter, freq, fsOS) * test::biquadResponse(ch.fixedLowShelf, freq, fsOS)
                * test::biquadResponse(ch.fixedHighShelf, freq, fsOS) * test::sixteenHzResponse(freq, fs);
    if (row.lowPassHz > 0.0f)
        h *= test::biquadResponse(ch.extraLowPass, freq, fsOS);
    return h;
}

// The drive-side EQ as designed: low cut at the base rate, tone shelves, make-up and high cut at
// the oversampled rate.
Complex designedEqResponse(const ChannelProcessor& p, double freq)
{
    const double fs = p.sampleRate;
    const double fsOS = p.oversampledRate();
    const ChannelState& ch = p.channels[0];
    Complex h = test::svfResponse(p.toneHighShelfRamp.to, freq, fsOS) * test::svfResponse(p.toneLowShelfRamp.to, freq, fsOS)
                * double(p.makeUp.to);
    if (p.lowCutOn)
        h *= test::svfResponse(p.lowCutRamp.to, freq, fs);
    if (p.highCutOn)
        h *= p.steep ? test::steepResponse(ch.steepOnePole, ch.steepSection1, ch.steepSection2, freq)
                     : test::gentleResponse(ch.gentleHighCut, freq, fsOS);
    return h;
}

const double kProbeFrequencies[] = {25, 40, 63, 100, 160, 250, 400, 630, 1000, 1600, 2500, 4000, 6300, 10000, 16000};

TEST(ChannelProcessorTest, EveryQualityIsPaddedToTheEngineLatency)
{
    for (double fs : kRates)
        for (int quality = 0; quality < 3; ++quality)
            for (int style = 0; style < styleCount; ++style)
            {
                SCOPED_TRACE(testing::Message() << fs << " Hz, quality " << quality << ", " << kStyleNames[style]);
                const EngineSettings s = neutral(style, quality);
                const Responses r = impulseResponses(s, fs, 1 << 13);
                // The dry copy has only high-passes behind the engine's dry delay: its impulse
                // peaks at once. The wet impulse has the style's filters on it, whose phase is
                // taken out against their design: what remains is the engine latency exactly.
                EXPECT_EQ(peakIndex(r.dry), 113);
                EXPECT_GT(r.wet[std::size_t(peakIndex(r.wet))], 0.5); // polarity applied twice: no inversion
                const Designed d(s, fs);
                for (double f : {1000.0, 2000.0, 5000.0, 10000.0})
                {
                    Complex h = 0.0;
                    for (std::size_t n = 0; n < r.wet.size(); ++n)
                        h += r.wet[n] * std::polar(1.0, -2.0 * std::numbers::pi * f * double(n) / fs);
                    const Complex residual = h / expectedNeutralResponse(d.instance(), f);
                    const double delay = -std::arg(residual * std::polar(1.0, 2.0 * std::numbers::pi * f * 113.0 / fs))
                                         / (2.0 * std::numbers::pi * f / fs);
                    EXPECT_NEAR(delay, 0.0, 0.02) << f << " Hz";
                }
            }
}

TEST(ChannelProcessorTest, LinearResponseIsTheStyleFilters)
{
    const std::vector<double> probes(std::begin(kProbeFrequencies), std::end(kProbeFrequencies));
    // Every quality at 44.1 kHz, and 8x at 96 kHz, where the kernel takes its fewest points.
    const struct
    {
        double fs;
        int quality;
    } paths[] = {{44100.0, 0}, {44100.0, 1}, {44100.0, 2}, {96000.0, 2}};
    for (const auto& [fs, quality] : paths)
        for (int style = 0; style < styleCount; ++style)
        {
            SCOPED_TRACE(testing::Message() << fs << " Hz, " << kStyleNames[style] << ", quality " << quality);
            const EngineSettings s = neutral(style, quality);
            const Designed d(s, fs);
            const ToneResponses r = toneResponses(s, fs, probes);
            const ChannelState& ch = d.instance().channels[0];
            for (std::size_t k = 0; k < r.freqs.size(); ++k)
            {
                const double f = r.freqs[k];
                const Complex expected = expectedNeutralResponse(d.instance(), f);
                EXPECT_NEAR(test::db(std::abs(r.wet[k])), test::db(std::abs(expected)), 0.01) << f << " Hz";
                EXPECT_NEAR(std::arg(r.wet[k] / expected), 0.0, 0.002) << f << " Hz";
                const Complex dry = test::biquadResponse(ch.dryInputHighPass, f, fs) * test::sixteenHzResponse(f, fs);
                EXPECT_NEAR(std::abs(r.dry[k] / dry), 1.0, 1e-4) << f << " Hz";
            }
        }
}

struct EqCase
{
    const char* name;
    float tone, lowcut, highcut;
    bool thump, steep;
    int quality;
};

TEST(ChannelProcessorTest, LinearResponseFollowsToneAndCuts)
{
    const EqCase cases[] = {
        {"tone +12", 12.0f, 20.0f, 20000.0f, false, false, 1},
        {"tone -12", -12.0f, 20.0f, 20000.0f, false, false, 1},
        {"tone +5", 5.0f, 20.0f, 20000.0f, false, false, 0},
        {"low cut 120 Hz", 0.0f, 120.0f, 20000.0f, false, false, 1},
        {"low cut 120 Hz, thump", 0.0f, 120.0f, 20000.0f, true, false, 1},
        {"low cut 800 Hz, thump", 0.0f, 800.0f, 20000.0f, true, false, 2},
        {"high cut 3 kHz", 0.0f, 20.0f, 3000.0f, false, false, 1},
        {"high cut 3 kHz, steep", 0.0f, 20.0f, 3000.0f, false, true, 1},
        {"high cut 9 kHz, steep", 0.0f, 20.0f, 9000.0f, false, true, 0},
        {"all, steep, thump", -4.0f, 300.0f, 6000.0f, true, true, 2},
    };
    const double fs = 48000.0;
    const std::vector<double> probes(std::begin(kProbeFrequencies), std::end(kProbeFrequencies));
    std::vector<ToneResponses> flat;
    for (int quality = 0; quality < 3; ++quality)
        flat.push_back(toneResponses(neutral(0, quality), fs, probes));
    for (const EqCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSettings s = neutral(0, c.quality);
        const ToneResponses& reference = flat[std::size_t(c.quality)];
        s.tone = c.tone;
        s.lowcut = c.lowcut;
        s.highcut = c.highcut;
        s.thump = c.thump;
        s.steep = c.steep;
        const ToneResponses eq = toneResponses(s, fs, probes);
        const Designed d(s, fs);
        for (std::size_t k = 0; k < probes.size(); ++k)
        {
            const double f = reference.freqs[k];
            const Complex expected = designedEqResponse(d.instance(), f);
            EXPECT_NEAR(test::db(std::abs(eq.wet[k] / reference.wet[k])), test::db(std::abs(expected)), 0.01) << f << " Hz";
            EXPECT_NEAR(std::arg(eq.wet[k] / reference.wet[k] / expected), 0.0, 0.002) << f << " Hz";
        }
    }
}

TEST(ChannelProcessorTest, DesignedEqHasItsIntendedShape)
{
    const double fs = 48000.0;
    const double fsOS = 4.0 * fs; // quality 1
    const double makeUpDb = 4.77;
    auto butterworth5Db = [&](double f0, double f) {
        const double w = std::tan(std::numbers::pi * f / fsOS) / std::tan(std::numbers::pi * f0 / fsOS);
        return -10.0 * std::log10(1.0 + std::pow(w, 10.0));
    };
    auto lowCutDb = [&](double f0, double q, double f) {
        return test::db(std::abs(test::prewarpedPrototype(HighPass, f0, q, 0.0, f, fs)));
    };
    struct Anchor
    {
        const char* name;
        float tone, lowcut, highcut;
        bool thump, steep;
        double freq, db, tolerance;
    };
    const Anchor anchors[] = {
        // Tone: shelves at full depth at the far ends and half depth at their corners, lifted by
        // the make-up.
        {"tone +12, lows", 12.0f, 20.0f, 20000.0f, false, false, 0.5, -23.7 + makeUpDb, 0.02},
        {"tone +12, corner", 12.0f, 20.0f, 20000.0f, false, false, 256.0, -23.7 / 2 + makeUpDb, 0.02},
        {"tone +12, highs", 12.0f, 20.0f, 20000.0f, false, false, 0.4999 * fsOS, makeUpDb, 0.02},
        {"tone -12, highs", -12.0f, 20.0f, 20000.0f, false, false, 0.4999 * fsOS, -23.8 + makeUpDb, 0.02},
        {"tone -12, corner", -12.0f, 20.0f, 20000.0f, false, false, 993.0, -23.8 / 2 + makeUpDb, 0.02},
        {"tone -6, lows", -6.0f, 20.0f, 20000.0f, false, false, 0.5, makeUpDb / 2, 0.02},
        // Low cuts: second-order high-passes at 0.94 of the setting with Q 0.76, or with "Thump"
        // at 0.95 with Q 1.33 (a resonant bump).
        {"low cut 200", 0.0f, 200.0f, 20000.0f, false, false, 50.0, lowCutDb(188.0, 0.76, 50.0), 0.01},
        {"low cut 200 at f0", 0.0f, 200.0f, 20000.0f, false, false, 188.0, lowCutDb(188.0, 0.76, 188.0), 0.01},
        {"thump 200", 0.0f, 200.0f, 20000.0f, true, false, 50.0, lowCutDb(190.0, 1.33, 50.0), 0.01},
        {"thump bump", 0.0f, 200.0f, 20000.0f, true, false, 190.0, 20.0 * std::log10(1.33), 0.01},
        {"low cut clamps at 1000", 0.0f, 5000.0f, 20000.0f, false, false, 300.0, lowCutDb(940.0, 0.76, 300.0), 0.01},
        // The steep high cut is a fifth-order Butterworth: −3 dB at the cutoff, −30 dB an octave up.
        {"steep at F", 0.0f, 20.0f, 4000.0f, false, true, 4000.0, -3.0103, 0.001},
        {"steep octave", 0.0f, 20.0f, 4000.0f, false, true, 8000.0, butterworth5Db(4000.0, 8000.0), 0.01},
        // The gentle high cut is first order with its half-power point 1.24 times above the setting.
        {"gentle at 1.24 F", 0.0f, 20.0f, 4000.0f, false, false, 4960.0, -3.0103, 0.001},
        {"gentle below", 0.0f, 20.0f, 4000.0f, false, false, 1000.0, -10.0 * std::log10(1.0 + std::pow(1000.0 / 4960.0, 2)), 0.01},
    };
    for (const Anchor& a : anchors)
    {
        EngineSettings s = neutral(0, 1);
        s.tone = a.tone;
        s.lowcut = a.lowcut;
        s.highcut = a.highcut;
        s.thump = a.thump;
        s.steep = a.steep;
        ChannelHarness h;
        h.prepare(fs);
        h.start(s);
        float l = 0.0f, r = 0.0f;
        h.process(&l, &r, 1);
        EXPECT_NEAR(test::db(std::abs(designedEqResponse(h.instance, a.freq))), a.db, a.tolerance) << a.name;
    }
}

TEST(ChannelProcessorTest, SilenceGivesExactZeros)
{
    for (double fs : {44100.0, 96000.0})
        for (int quality = 0; quality < 3; ++quality)
            for (int style = 0; style < styleCount; ++style)
            {
                EngineSettings s = neutral(style, quality);
                s.bias = 0.7f;
                s.tone = 3.0f;
                s.lowcut = 90.0f;
                s.highcut = 9000.0f;
                s.steep = style % 2 == 0;
                s.autogain = true;
                ChannelHarness h;
                h.prepare(fs);
                h.start(s);
                std::vector<float> l(2000, 0.0f), r(2000, 0.0f), dl(2000), dr(2000);
                h.process(l.data(), r.data(), 2000, dl.data(), dr.data());
                for (std::size_t i = 0; i < l.size(); ++i)
                {
                    ASSERT_EQ(l[i], 0.0f) << kStyleNames[style] << " at " << i;
                    ASSERT_EQ(r[i], 0.0f);
                    ASSERT_EQ(dl[i], 0.0f);
                }
            }
}

TEST(ChannelProcessorTest, UnpreparedRunsAreSilentAndUnusableRatesChangeNothing)
{
    ChannelProcessor p;
    float in[16], wet[2][16], dry[2][16], dryOut[2][16];
    std::fill(std::begin(in), std::end(in), 0.5f);
    for (auto* a : {&wet, &dry, &dryOut})
        for (auto& ch : *a)
            std::fill(std::begin(ch), std::end(ch), 7.0f);
    const float* input[2] = {in, in};
    p.process(input, 16, 0, wet, dry, dryOut);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ(wet[c][i], 0.0f);
            EXPECT_EQ(dryOut[c][i], 0.0f);
            EXPECT_EQ(p.eqPower[i], 0.0f);
        }

    EXPECT_EQ(p.prepare(44100.0), 113);
    for (double bad : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        EXPECT_EQ(p.prepare(bad), 113);
        EXPECT_EQ(p.sampleRate, 44100.0);
        EXPECT_EQ(p.autoGain.silentLimit, int(std::ceil(1.6 * 44100.0)));
    }
}

TEST(ChannelProcessorTest, ResetClearsTheRunningStateOnly)
{
    EngineSettings s = neutral(2, 1);
    s.drive = 6.0f;
    s.lowcut = 150.0f;
    s.autogain = true;
    ChannelHarness h;
    h.prepare(48000.0);
    h.start(s);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> l(4096), r(4096);
    for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = noise(rng);
    std::vector<float> a = l, b = r;
    h.process(a.data(), b.data(), 4096);

    // Reset and configure again: the same input gives the same output, bit for bit.
    ChannelHarness fresh;
    fresh.prepare(48000.0);
    fresh.start(s);
    h.meter.reset();
    h.phase = 0;
    for (DelayRing& ring : h.dryDelay)
        ring.clear();
    h.instance.reset();
    h.start(s);
    std::vector<float> a1 = l, b1 = r, a2 = l, b2 = r;
    h.process(a1.data(), b1.data(), 4096);
    fresh.process(a2.data(), b2.data(), 4096);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(b1, b2);
}

// One run at a time through an instance that has taken its first control step, with ramps set
// by hand.
class ChannelRunTest : public test::InstanceFixture
{
protected:
    static void run(ChannelProcessor& p, const float* left, const float* right, int n, int phase)
    {
        const float* input[2] = {left, right};
        float wet[2][16], dryDelayed[2][16] = {}, dryHighPassed[2][16];
        p.process(input, n, phase, wet, dryDelayed, dryHighPassed);
    }
};

struct RunPlace
{
    int phase, n;
};
// Whole blocks, block ends, block starts, single samples.
const RunPlace kRunPlaces[] = {{0, 16}, {12, 4}, {3, 5}, {15, 1}, {0, 1}, {7, 9}};

TEST_F(ChannelRunTest, BaseRateRampsTakeEachSamplesPlaceInTheControlBlock)
{
    // The meter path reduced to the make-up gain, ramping 0 → 1 on a DC input of 1: each sample's
    // eqPower is the square of its block fraction (phase + 1 + i)/16, so a run of 4 at phase 12
    // sees 13/16 … 16/16 and the block's last sample the target itself.
    const float ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const RunPlace& r : kRunPlaces)
    {
        ChannelProcessor& p = configured(EngineSettings{});
        for (ChannelState& ch : p.channels)
            ch.meterKWeighting = LoudnessFilter{};
        p.meterToneLowShelfRamp = SvfRamp{};
        p.meterToneHighShelfRamp = SvfRamp{};
        p.makeUp = {0.0f, 1.0f};
        run(p, ones, ones, r.n, r.phase);
        for (int i = 0; i < r.n; ++i)
        {
            const float e = float(r.phase + 1 + i) / 16.0f;
            EXPECT_EQ(p.eqPower[i], e * e) << "phase " << r.phase << ", sample " << i;
        }
    }
}

TEST_F(ChannelRunTest, OversampledRampsTakeEachSamplesPlaceInTheControlBlock)
{
    // Oversampled sample k of a run at phase p has the fraction (p·R + k + 1)/(16·R). The kernel
    // keeps the last nine bias values it was given, and the gentle high cut the last two samples
    // it was given, which come after the post gain and the make-up: two copies of one instance
    // that differ only in a make-up ramping 0 → 1 or standing at 1 show the fractions there.
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    float left[16], right[16];
    for (int i = 0; i < 16; ++i)
    {
        left[i] = noise(rng);
        right[i] = noise(rng);
    }
    for (int quality = 0; quality < 3; ++quality)
        for (const RunPlace& r : kRunPlaces)
        {
            SCOPED_TRACE(testing::Message() << "quality " << quality << ", phase " << r.phase << ", " << r.n << " samples");
            EngineSettings s;
            s.quality = quality;
            s.highcut = 15000.0f; // on, gentle
            ChannelProcessor& steady = configured(s);
            run(steady, left, right, 16, 0); // running states, not silence
            steady.bias = {0.0f, 0.5f};
            steady.makeUp = {1.0f, 1.0f};
            ChannelProcessor ramped = steady;
            ramped.makeUp = {0.0f, 1.0f};
            run(steady, left, right, r.n, r.phase);
            run(ramped, left, right, r.n, r.phase);

            const int R = 2 << quality;
            const int end = (r.phase + r.n) * R; // one past the run's last oversampled sample
            auto fraction = [&](int k) { return float(double(k + 1) / double(16 * R)); };
            for (int j = 0; j < std::min(9, r.n * R); ++j)
                EXPECT_EQ(ramped.channels[0].kernel.biasHistory[j], double(0.5f * fraction(end - 1 - j))) << j;
            for (int c = 0; c < 2; ++c)
            {
                const GentleHighCut& cut = ramped.channels[c].gentleHighCut;
                const GentleHighCut& plain = steady.channels[c].gentleHighCut;
                ASSERT_NE(plain.x1, 0.0f);
                EXPECT_EQ(cut.x1, plain.x1 * fraction(end - 1)) << "channel " << c;
                EXPECT_EQ(cut.x2, plain.x2 * fraction(end - 2)) << "channel " << c;
            }
        }
}

TEST_F(ChannelRunTest, EqPowerIsTheMeanKWeightedPowerOfTheTwoChannels)
{
    // Flat settings leave the meter path the K-weighting alone. Identical channels give exactly
    // the square of one channel's K-weighted sample.
    const double fs = 48000.0;
    for (bool identical : {true, false})
    {
        SCOPED_TRACE(identical ? "identical channels" : "different channels");
        ChannelProcessor& p = configured(EngineSettings{}, fs);
        LoudnessFilter kLeft, kRight;
        designLoudnessFilter(kLeft, fs);
        designLoudnessFilter(kRight, fs);
        std::mt19937 rng(4);
        std::normal_distribution<float> noise(0.0f, 0.3f);
        for (int block = 0; block < 64; ++block)
        {
            float left[16], right[16];
            for (int i = 0; i < 16; ++i)
            {
                left[i] = noise(rng);
                right[i] = identical ? left[i] : noise(rng);
            }
            run(p, left, right, 16, 0);
            for (int i = 0; i < 16; ++i)
            {
                const float yl = kLeft.process(left[i]);
                const float yr = kRight.process(right[i]);
                if (identical)
                    ASSERT_EQ(p.eqPower[i], yl * yl) << block << ", " << i;
                else
                    ASSERT_FLOAT_EQ(p.eqPower[i], 0.5f * (yl * yl + yr * yr)) << block << ", " << i;
            }
        }
    }
}

} // namespace
} // namespace brindlow
