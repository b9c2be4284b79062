/*
 * Checks a bank of half-octave band filters that turns a stereo signal into smoothed power per
 * band. Each test prepares a bank at a sample rate, feeds it through process or processRun, and
 * reads bandPowers, bandCentres or the filter state back. The expected values come from an
 * analytic model of each band's gain (bandPowerGain) and from periodic pink noise whose exact
 * power per bin is known. Centre clamping, the 100 ms power smoothing, stereo averaging, decay,
 * clearing, rejected sample rates and bit-exact SIMD runs each have their own test.
 */
#include "BandAnalyzer.h"

#include "SimdTesting.h"
#include "Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace brindlow {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kBands = BandAnalyzer::bandCount;
// Q is about 2.87; the same damping appears in both the model and the band filters being tested.
constexpr double kDamping = 0.34843206; // 1/Q

double nominalCentre(int band, double fs)
{
    // Band b sits at 31.25·2^(b/2) Hz, so band 10 is 31.25·32 = 1000 Hz. The centre is capped at
    // 0.45·fs, which is 21600 Hz at 48 kHz.
    return std::min(0.45 * fs, 31.25 * std::pow(2.0, 0.5 * band));
}

// Power gain of a band at freq, from the nominal design: k·s/(s² + k·s + 1) through the
// bilinear map pre-warped at the band's centre.
double bandPowerGain(int band, double freq, double fs)
{
    // Dividing by the tangent at the centre pre-warps the model so that s = j exactly at the
    // centre. There the gain is k·j/(−1 + k·j + 1) = 1, so a tone at a centre frequency passes
    // with unit power.
    const std::complex<double> s(0.0, std::tan(kPi * freq / fs) / std::tan(kPi * nominalCentre(band, fs) / fs));
    return std::norm(kDamping * s / (s * s + kDamping * s + 1.0));
}

// Returns a bank already prepared at fs, so each test starts from fresh coefficients and zeroed
// state.
BandAnalyzer prepared(double fs)
{
    BandAnalyzer bank;
    bank.prepare(fs);
    return bank;
}

// Periodic noise with power density ∝ 1/f on the bins 1..n/2 − 1, random phases, RMS 0.1.
struct PeriodicNoise
{
    std::vector<float> samples;
    std::vector<double> binPower; // mean power contributed by each bin
};

PeriodicNoise pinkNoise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
    std::vector<std::complex<double>> spectrum(n);
    // Bin 0 (DC) stays at zero power and gets no spectrum entry.
    std::vector<double> power(n / 2, 0.0);
    double total = 0.0;
    for (int k = 1; k < n / 2; ++k)
    {
        power[k] = 1.0 / k;
        total += power[k];
        // A cosine of amplitude √(2p) has mean power p, so each bin contributes exactly power[k].
        spectrum[k] = std::polar(std::sqrt(2.0 * power[k]), phase(rng)); // amplitude of a cosine
    }
    // Scales the total power to 0.01, which gives an RMS of 0.1.
    const double scale = 0.1 / std::sqrt(total);
    for (auto& c : spectrum)
        c = std::conj(c) * scale;
    test::fft(spectrum); // the conjugate trick: a forward transform of conj(X) gives conj of the synthesis
    PeriodicNoise out;
    out.samples.resize(n);
    for (int t = 0; t < n; ++t)
        out.samples[t] = static_cast<float>(spectrum[t].real());
    // Scales each bin's power by the same factor as the samples, so binPower describes the signal
    // that was actually produced.
    for (double& p : power)
        p *= scale * scale;
    out.binPower = power;
    return out;
}

TEST(BandAnalyzerTest, CentresAreHalfOctavesHeldBelowTheTopOfTheBand)
{
    // The top band's unclamped centre, 31.25·2^9.5 Hz. Only 96 kHz leaves it below the 0.45·fs
    // cap.
    const float nominalTop = 22627.416f;
    struct Case
    {
        double fs;
        float last, secondLast;
    };
    // At 32 kHz the cap is 14400 Hz, which is below the second-last band's 16000 Hz, so both of
    // the top two bands are clamped.
    for (const Case& c : {Case{44100, 19845.0f, 16000.0f}, Case{48000, 21600.0f, 16000.0f},
                          Case{32000, 14400.0f, 14400.0f}, Case{96000, nominalTop, 16000.0f}})
    {
        const BandAnalyzer bank = prepared(c.fs);
        EXPECT_FLOAT_EQ(bank.bandCentres[0], 31.25f);
        EXPECT_FLOAT_EQ(bank.bandCentres[10], 1000.0f);
        EXPECT_FLOAT_EQ(bank.bandCentres[kBands - 1], c.last) << c.fs;
        EXPECT_FLOAT_EQ(bank.bandCentres[kBands - 2], c.secondLast) << c.fs;
        // This is a one-pole coefficient with a 100 ms time constant, e.g. exp(−1/4800) at 48 kHz.
        EXPECT_EQ(bank.bandPowerCoefficient, static_cast<float>(std::exp(-1.0 / (0.1 * c.fs))));
    }
}

TEST(BandAnalyzerTest, SineAtACentreFillsItsBandAndHalfOctaveNeighboursPerTheDesign)
{
    const double fs = 48000.0;
    BandAnalyzer bank = prepared(fs);
    const double freq = 1000.0, amplitude = 0.5;
    double mean[kBands] = {};
    // A 48-sample period at 48 kHz is exactly 1000 Hz. Taking i % period keeps the phase exact
    // over the run, and the first second lets the filters settle.
    const int period = 48, settle = 48000, measure = 48000;
    for (int i = 0; i < settle + measure; ++i)
    {
        const float x = static_cast<float>(amplitude * std::sin(2.0 * kPi * (i % period) / period));
        bank.process(x, x);
        if (i >= settle)
            for (int j = 0; j < kBands; ++j)
                mean[j] += bank.bandPowers[j] / measure;
    }
    // A sine's mean power is A²/2 = 0.125. Both channels carry the sine, so their average is the
    // same 0.125.
    const double power = amplitude * amplitude / 2.0;
    EXPECT_NEAR(mean[10] / power, 1.0, 1e-3);
    for (int j : {8, 9, 11, 12})
        EXPECT_NEAR(mean[j] / power, bandPowerGain(j, freq, fs), 2e-3) << "band " << j;
    EXPECT_NEAR(bandPowerGain(9, freq, fs), 0.195, 0.005); // Q 2.87 half an octave off
}

TEST(BandAnalyzerTest, PinkNoisePowerSplitsAsDesigned)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
    {
        // The 65536-sample noise is periodic. The first pass lets the filters settle, and the
        // second averages over exactly one period, so the mean equals the sum of each bin's power
        // times the model gain.
        const int n = 1 << 16;
        const PeriodicNoise left = pinkNoise(n, 1), right = pinkNoise(n, 2);
        BandAnalyzer bank = prepared(fs);
        double mean[kBands] = {};
        for (int pass = 0; pass < 2; ++pass)
            for (int t = 0; t < n; ++t)
            {
                bank.process(left.samples[t], right.samples[t]);
                if (pass == 1)
                    for (int j = 0; j < kBands; ++j)
                        mean[j] += bank.bandPowers[j] / n;
            }
        for (int j = 0; j < kBands; ++j)
        {
            double expected = 0.0;
            for (int k = 1; k < n / 2; ++k)
                expected += 0.5 * (left.binPower[k] + right.binPower[k]) * bandPowerGain(j, k * fs / n, fs);
            EXPECT_NEAR(mean[j] / expected, 1.0, 0.01) << fs << " Hz, band " << j;
        }
        // A constant-Q bank gives pink noise equal power per band, away from the edges.
        EXPECT_NEAR(10.0 * std::log10(mean[4] / mean[12]), 0.0, 0.3) << fs;
    }
}

TEST(BandAnalyzerTest, EqualOrOppositeChannelsGiveOneChannelsPower)
{
    // Three banks get the same samples: the signal on both channels, the signal against its
    // negation, and the signal beside silence.
    BandAnalyzer same = prepared(48000), opposite = prepared(48000), single = prepared(48000);
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < 5000; ++i)
    {
        const float x = noise(rng);
        same.process(x, x);
        opposite.process(x, -x);
        single.process(x, 0.0f); // the mean of x² and 0
    }
    for (int j = 0; j < kBands; ++j)
    {
        // Squaring discards the sign, so x and −x give bit-identical powers.
        EXPECT_EQ(same.bandPowers[j], opposite.bandPowers[j]);
        EXPECT_EQ(same.bandPowers[j], 2.0f * single.bandPowers[j]);
    }
}

TEST(BandAnalyzerTest, SilenceDecaysWithTheHundredMillisecondCoefficient)
{
    const double fs = 48000.0;
    BandAnalyzer bank = prepared(fs);
    std::mt19937 rng(43);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Fills the bands with 0.1 s of noise before the silence starts.
    for (int i = 0; i < 4800; ++i)
        bank.process(noise(rng), noise(rng));
    float start[kBands];
    std::copy(std::begin(bank.bandPowers), std::end(bank.bandPowers), start);
    const int steps = 24000;
    for (int i = 0; i < steps; ++i)
    {
        bank.process(0.0f, 0.0f);
        for (float p : bank.bandPowers)
            ASSERT_GE(p, 0.0f);
    }
    // The band filters' ringing feeds a little power in at first, never less than none.
    const double decay = std::exp(-steps / (0.1 * fs));
    for (int j = 0; j < kBands; ++j)
    {
        EXPECT_GT(bank.bandPowers[j], start[j] * decay * 0.999) << "band " << j;
        EXPECT_LT(bank.bandPowers[j], start[j] * decay * 3.0) << "band " << j;
    }

    // Without ringing filters the decay is the coefficient alone.
    clearBandAnalysis(bank);
    std::fill(std::begin(bank.bandPowers), std::end(bank.bandPowers), 1.0f);
    // 4800 samples is one time constant, so a power of 1 falls to coefficient^4800 = exp(−1).
    for (int i = 0; i < 4800; ++i)
        bank.process(0.0f, 0.0f);
    EXPECT_NEAR(bank.bandPowers[3], std::exp(-1.0), 1e-4);
}

TEST(BandAnalyzerTest, ClearingAndUnusableRates)
{
    BandAnalyzer bank = prepared(48000);
    for (int i = 0; i < 100; ++i)
        bank.process(0.5f, -0.25f);
    const BandAnalyzer before = bank;
    // Zero, negative and NaN rates must each leave the coefficients, centres and smoothing
    // coefficient exactly as they were.
    for (double fs : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    {
        bank.prepare(fs);
        for (int j = 0; j < kBands; ++j)
        {
            EXPECT_EQ(bank.bandSections[j].g, before.bandSections[j].g);
            EXPECT_EQ(bank.bandA1[j], before.bandA1[j]);
            EXPECT_EQ(bank.bandCentres[j], before.bandCentres[j]);
        }
        EXPECT_EQ(bank.bandPowerCoefficient, before.bandPowerCoefficient);
    }
    // Clearing zeroes the powers and filter states but keeps the designed sections.
    clearBandAnalysis(bank);
    for (int j = 0; j < kBands; ++j)
    {
        EXPECT_EQ(bank.bandPowers[j], 0.0f);
        EXPECT_EQ(bank.bandStates[0][j].ic1eq, 0.0f);
        EXPECT_EQ(bank.bandStates[1][j].ic2eq, 0.0f);
        EXPECT_EQ(bank.bandSections[j].g, before.bandSections[j].g);
    }
}

// A run through the bands in SIMD lanes leaves every band state and power with the bits that
// sample-by-sample processing leaves, on noise and on extreme input, at two rates (different
// coefficients per band) and every run length.
TEST(BandAnalyzerTest, RunsInLanesMatchSampleBySampleProcessingBitForBit)
{
    // Flattens both channels' filter states and the band powers into one vector so they can be
    // compared bitwise.
    auto snapshot = [](const BandAnalyzer& bank) {
        std::vector<float> v;
        for (const auto& channel : bank.bandStates)
            for (const SvfState& s : channel)
            {
                v.push_back(s.ic1eq);
                v.push_back(s.ic2eq);
            }
        v.insert(v.end(), std::begin(bank.bandPowers), std::end(bank.bandPowers));
        return v;
    };
    for (const double fs : {44100.0, 96000.0})
        for (const double extremeShare : {0.0, 0.02})
            for (const SimdLevel level : test::lanedLevels())
            {
                SCOPED_TRACE(test::levelName(level) + " at " + std::to_string(fs) + (extremeShare > 0 ? ", extreme" : ""));
                BandAnalyzer scalar = prepared(fs);
                // The bank picks its SIMD level when prepare runs, so only that call sits under
                // the forced level.
                BandAnalyzer laned;
                {
                    test::ScopedSimdLevel force(level);
                    laned.prepare(fs);
                }
                ASSERT_EQ(laned.simd, level);
                const std::vector<float> left = test::extremeSignal(4000, 61, extremeShare);
                const std::vector<float> right = test::extremeSignal(4000, 67, extremeShare);
                std::mt19937 rng(71);
                // Run lengths of 1 to 16 samples cover partial and full lane groups. The last run
                // is trimmed to whatever samples remain.
                std::uniform_int_distribution<int> length(1, 16);
                for (std::size_t pos = 0; pos < left.size();)
                {
                    const int run = std::min<int>(length(rng), static_cast<int>(left.size() - pos));
                    for (int i = 0; i < run; ++i)
                        scalar.process(left[pos + std::size_t(i)], right[pos + std::size_t(i)]);
                    laned.processRun(left.data() + pos, right.data() + pos, run);
                    ASSERT_TRUE(test::sameBits(snapshot(laned), snapshot(scalar))) << "after the run at " << pos;
                    pos += std::size_t(run);
                }
            }
}

} // namespace
} // namespace brindlow
