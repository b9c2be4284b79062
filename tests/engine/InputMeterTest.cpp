#include "InputMeter.h"

#include "SaturatorEngine.h"
#include "SwitchLevels.h"

#include "FilterResponse.h"
#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace brindlow {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kBands = BandAnalyzer::bandCount;

// Loudness in the usual programme-loudness scale: −0.691 + 10·log10 of the channels' summed
// mean squares (inputPower is their mean, hence the 2).
double loudness(double meanInputPower)
{
    return -0.691 + 10.0 * std::log10(2.0 * meanInputPower);
}

double meterCurveDb(const LoudnessFilter& f, double freq, double fs)
{
    return test::biquadDb(f.shelf, freq, fs) + test::biquadDb(f.highPass, freq, fs) + test::biquadDb(f.lowPass, freq, fs);
}

InputMeter prepared(double fs)
{
    InputMeter m;
    m.prepare(fs);
    m.reset();
    return m;
}

// Mean inputPower over the second of two seconds of a stereo sine, run in 16-sample runs.
double meanPowerOfSine(InputMeter& m, double freq, double amplitude, double fs)
{
    const int seconds = static_cast<int>(fs);
    double sum = 0.0;
    float left[16], right[16], power[16];
    for (int start = 0; start < 2 * seconds; start += 16)
    {
        for (int i = 0; i < 16; ++i)
        {
            left[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * freq * (start + i) / fs));
            right[i] = left[i];
        }
        m.process(left, right, 16, power);
        if (start >= seconds)
            for (float p : power)
                sum += p;
    }
    return sum / seconds;
}

TEST(InputMeterTest, SinesReadTheirWeightedLevel)
{
    // −20 dBFS sines on both channels. The meter's shelf reads 997 Hz 0.26 dB under the
    // standard's curve (see LoudnessFilterTest); 100 Hz and 10 kHz read the curve within 0.06 dB.
    struct Case
    {
        double freq, standardReading, deviation;
    };
    const double fs = 48000.0;
    for (const Case& c : {Case{997, -20.0, -0.255}, Case{100, -21.825, -0.038}, Case{10000, -16.649, -0.052}})
    {
        InputMeter m = prepared(fs);
        const double reading = loudness(meanPowerOfSine(m, c.freq, 0.1, fs));
        EXPECT_NEAR(reading, -20.691 + meterCurveDb(m.inputLoudness[0], c.freq, fs), 0.005) << c.freq;
        EXPECT_NEAR(reading, c.standardReading + c.deviation, 0.01) << c.freq;
    }
}

TEST(InputMeterTest, FeedsTheWeightedChannelsToTheBands)
{
    InputMeter m = prepared(48000);
    LoudnessFilter left = m.inputLoudness[0], right = m.inputLoudness[1];
    BandAnalyzer bank = m.bandAnalyzer;
    float inL[16], inR[16], power[16];
    for (int run = 0; run < 50; ++run)
    {
        for (int i = 0; i < 16; ++i)
        {
            inL[i] = static_cast<float>(std::sin(0.01 * (run * 16 + i)));
            inR[i] = static_cast<float>(0.3 * std::cos(0.2 * (run * 16 + i)));
        }
        const int count = 1 + run % 16; // runs of any length
        m.process(inL, inR, count, power);
        for (int i = 0; i < count; ++i)
        {
            const float yL = left.process(inL[i]), yR = right.process(inR[i]);
            ASSERT_EQ(power[i], (yL * yL + yR * yR) * 0.5f);
            bank.process(yL, yR);
        }
    }
    for (int j = 0; j < kBands; ++j)
        EXPECT_EQ(m.bandAnalyzer.bandPowers[j], bank.bandPowers[j]);
}

TEST(InputMeterTest, BandSpectrumSnapshotsAndSmoothsPerControlTick)
{
    const double fs = 48000.0;
    InputMeter m = prepared(fs);
    EXPECT_EQ(m.bandSmoothingCoefficient, static_cast<float>(std::exp(-16.0 / (0.4 * fs))));
    for (int j = 0; j < kBands; ++j)
        m.bandSmoothed[j] = 123.0f; // stale values from before a reset
    for (int j = 0; j < kBands; ++j)
        m.bandAnalyzer.bandPowers[j] = 0.01f * (j + 1);

    m.updateBandSpectrum(); // the first tick after a reset takes the snapshot as it is
    EXPECT_TRUE(m.bandSmoothedValid);
    for (int j = 0; j < kBands; ++j)
    {
        EXPECT_EQ(m.bandSnapshot[j], m.bandAnalyzer.bandPowers[j]);
        EXPECT_EQ(m.bandSmoothed[j], m.bandSnapshot[j]);
    }

    for (int j = 0; j < kBands; ++j)
        m.bandAnalyzer.bandPowers[j] = 0.0f;
    const int ticks = static_cast<int>(0.4 * fs / 16); // one time constant
    for (int t = 0; t < ticks; ++t)
        m.updateBandSpectrum();
    for (int j = 0; j < kBands; ++j)
    {
        EXPECT_EQ(m.bandSnapshot[j], 0.0f);
        EXPECT_NEAR(m.bandSmoothed[j], 0.01f * (j + 1) * std::exp(-1.0), 1e-5 * (j + 1));
    }

    m.reset();
    EXPECT_FALSE(m.bandSmoothedValid);
    for (int j = 0; j < kBands; ++j)
    {
        EXPECT_EQ(m.bandSnapshot[j], 0.0f);
        EXPECT_EQ(m.bandAnalyzer.bandPowers[j], 0.0f);
    }
}

// A switch to a new low cut trusts the new instance's first milliseconds of measurement only on
// steady material; this is what tells it apart from material that comes in hits.
TEST(InputMeterTest, SpectrumDeviationTellsSteadyMaterialFromHits)
{
    const double fs = 48000.0;
    const int length = static_cast<int>(3 * fs);
    struct Case
    {
        const char* name;
        test::Stereo input;
        bool steady;
    };
    const Case cases[] = {
        {"sine", test::sine(fs, length), true},
        {"pink noise", test::pinkNoise(length), true},
        {"drum loop", test::drumLoop(fs, length), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InputMeter m = prepared(fs);
        float power[16];
        double least = 1e9, most = 0.0;
        for (int start = 0; start + 16 <= length; start += 16)
        {
            m.updateBandSpectrum();
            if (start >= static_cast<int>(fs)) // once the slow spectrum has settled
            {
                least = std::min(least, m.spectrumDeviationDb());
                most = std::max(most, m.spectrumDeviationDb());
            }
            m.process(c.input.left.data() + start, c.input.right.data() + start, 16, power);
        }
        if (c.steady)
            EXPECT_LT(most, SaturatorEngine::steadySpectrumDb);
        else
            EXPECT_GT(least, SaturatorEngine::steadySpectrumDb);
    }

    // Silence, or a band gone from the recent spectrum, is nothing steady to go by.
    InputMeter m = prepared(fs);
    m.updateBandSpectrum();
    EXPECT_GT(m.spectrumDeviationDb(), SaturatorEngine::steadySpectrumDb);
    for (int j = 0; j < kBands; ++j)
        m.bandSmoothed[j] = m.bandSnapshot[j] = 1e-3f;
    EXPECT_EQ(m.spectrumDeviationDb(), 0.0);
    m.bandSnapshot[3] = 0.0f;
    EXPECT_GT(m.spectrumDeviationDb(), SaturatorEngine::steadySpectrumDb);
}

// A hand-over between instances with the same low cut carries the old level measurement through
// the EQ's change of the drive-side power, estimated from the level spectrum (a new low cut goes
// by the slow spectrum: SaturatorEngine::handOverMeasurement). Here that estimate is held against
// the real thing, for low cuts as well: the weighted input through the EQ, smoothed by a 0.4 s
// detector, against the weighted input so smoothed. Weighted by the slow spectrum at the band
// centres instead, the drum loop's estimate through a 600 Hz cut came out 1.5 dB deep on average
// and 3.9 dB at worst: the hats' leakage into the bands below the cut was taken as cut with them,
// and the slow spectrum lags the detector by about 0.1 s, so the kick's share in it was off
// between the hits. Through Tone +12's low shelf, which leaves mostly the hats, it came out 1.3 dB
// deep on average and 2.9 dB at worst: the raw powers of the top bands give the hats too small a
// share.
TEST(InputMeterTest, LevelSpectrumGivesWhatTheEqTakesFromTheDetectedPower)
{
    struct Case
    {
        const char* name;
        double fs;
        bool drums;
        double hz;              // the low cut's frequency, or the low shelf's
        double shelfDb;         // 0: the low cut; otherwise a low shelf of this gain, as Tone's
        double meanDb, worstDb; // bounds of the estimate's error
    };
    const Case cases[] = {
        {"drums, 100 Hz", 48000.0, true, 100.0, 0.0, 0.3, 1.0},
        {"drums, 300 Hz", 48000.0, true, 300.0, 0.0, 0.3, 1.0},
        {"drums, 600 Hz", 48000.0, true, 600.0, 0.0, 0.3, 1.0},
        {"drums, 1 kHz", 48000.0, true, 1000.0, 0.0, 0.3, 1.0},
        {"drums, 300 Hz at 44.1 kHz", 44100.0, true, 300.0, 0.0, 0.3, 1.0},
        {"drums, 600 Hz at 8 kHz", 8000.0, true, 600.0, 0.0, 0.3, 1.0},
        {"drums, Tone +12", 48000.0, true, 256.0, -23.7, 0.3, 1.0},
        {"drums, Tone +4", 48000.0, true, 256.0, -23.7 / 3.0, 0.3, 1.0},
        {"drums, Tone +12 at 44.1 kHz", 44100.0, true, 256.0, -23.7, 0.3, 1.0},
        {"pink noise, 300 Hz", 48000.0, false, 300.0, 0.0, 0.1, 0.3},
        {"pink noise, 1 kHz", 48000.0, false, 1000.0, 0.0, 0.1, 0.3},
        {"pink noise, 600 Hz at 8 kHz", 8000.0, false, 600.0, 0.0, 0.1, 0.3},
        {"pink noise, Tone +12", 48000.0, false, 256.0, -23.7, 0.1, 0.3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int length = static_cast<int>(4 * c.fs);
        const test::Stereo input = c.drums ? test::drumLoop(c.fs, length) : test::pinkNoise(length);
        InputMeter m = prepared(c.fs);
        const LoudnessFilter weighting = m.inputLoudness[0];
        LoudnessFilter weighted[2] = {weighting, weighting};
        // The engine's low cut: a high-pass section of Q 0.76, its frequency warped by 0.94. Tone's
        // low shelf: Q 0.35 (its make-up gain leaves the change the same).
        SvfCoeffs cut;
        if (c.shelfDb != 0.0)
        {
            svfLowShelf(cut, c.fs, c.hz, 0.35, c.shelfDb);
        }
        else
        {
            const float g = static_cast<float>(std::tan(c.hz * 0.94 * kPi / c.fs));
            const float k = static_cast<float>(1.0 / 0.76);
            cut = {g, k, 1.0f, -k, -1.0f};
        }
        const SvfFactors factors = svfFactors(cut.g, cut.k);
        SvfState cutStates[2];
        const double detector = std::exp(-1.0 / (0.4 * c.fs));
        double all = 0.0, kept = 0.0, sum = 0.0, worst = 0.0;
        int count = 0;
        float power[16];
        for (int start = 0; start + 16 <= length; start += 16)
        {
            m.updateBandSpectrum();
            if (start >= static_cast<int>(1.5 * c.fs)) // once both measures have settled
            {
                double spectrum[kBands];
                m.levelSpectrum(spectrum);
                double through = 0.0, total = 0.0;
                for (int j = 0; j < kBands; ++j)
                {
                    EXPECT_GE(spectrum[j], 0.0);
                    through += svfPowerResponse(cut, m.bandAnalyzer.bandCentres[j], c.fs) * spectrum[j];
                    total += spectrum[j];
                }
                const double error = 10.0 * std::log10(through / total) - 10.0 * std::log10(kept / all);
                sum += error;
                worst = std::max(worst, std::fabs(error));
                ++count;
            }
            m.process(input.left.data() + start, input.right.data() + start, 16, power);
            for (int i = 0; i < 16; ++i)
            {
                double p = 0.0, q = 0.0;
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float x = (ch == 0 ? input.left : input.right)[std::size_t(start + i)];
                    const float y = weighted[ch].process(svfStep(cutStates[ch], factors, cut, x));
                    p += 0.5 * double(y) * y;
                }
                q = power[i];
                all = q + (all - q) * detector;
                kept = p + (kept - p) * detector;
            }
        }
        EXPECT_LT(std::fabs(sum / count), c.meanDb);
        EXPECT_LT(worst, c.worstDb);
    }
}

// A hand-over to a new low cut weighs the EQ's change by the slow spectrum as the bank at the
// reference rate reads it. Above that rate the raw band powers of the same sound differ in the top
// octave: there the band-passes' upper skirts are no longer squeezed toward the Nyquist frequency,
// and the top band of a 96 kHz bank took 7 dB more of the drum loop's hats than the 48 kHz one. At
// the reference rate and below the reference spectrum is the slow spectrum itself.
TEST(InputMeterTest, ReferenceSpectrumReadsTheSoundAsTheReferenceBankDoes)
{
    const double reference = InputMeter::referenceRate;
    const int seconds = 3;
    // The mean slow spectrum over the last second, in dB per band, and whether the reference
    // spectrum was the slow one bit for bit all along.
    struct Reading
    {
        double slowDb[kBands], referenceDb[kBands];
        bool same = true;
    };
    const auto read = [&](double fs, const test::Stereo& input) {
        InputMeter m = prepared(fs);
        const int length = seconds * static_cast<int>(fs);
        double slow[kBands] = {}, remixed[kBands] = {};
        int ticks = 0;
        Reading r;
        float power[16];
        for (int start = 0; start + 16 <= length; start += 16)
        {
            m.process(input.left.data() + start, input.right.data() + start, 16, power);
            m.updateBandSpectrum();
            double spectrum[kBands];
            m.referenceSpectrum(spectrum);
            ticks += start >= length - static_cast<int>(fs);
            for (int j = 0; j < kBands; ++j)
            {
                r.same = r.same && spectrum[j] == static_cast<double>(m.bandSmoothed[j]);
                if (start >= length - static_cast<int>(fs))
                {
                    slow[j] += m.bandSmoothed[j];
                    remixed[j] += spectrum[j];
                }
            }
        }
        for (int j = 0; j < kBands; ++j)
        {
            r.slowDb[j] = 10.0 * std::log10(slow[j] / ticks);
            r.referenceDb[j] = 10.0 * std::log10(remixed[j] / ticks);
        }
        return r;
    };

    const int length = seconds * static_cast<int>(reference);
    const Reading atReference = read(reference, test::drumLoop(reference, length));
    EXPECT_TRUE(atReference.same);
    EXPECT_TRUE(read(44100.0, test::drumLoop(44100.0, seconds * 44100)).same);

    const test::Stereo twice = test::drumLoopFrom48k(2 * length);
    const Reading atTwice = read(2.0 * reference, twice);
    EXPECT_FALSE(atTwice.same);
    // The fixture shows the difference: the raw powers of the top band lie 7 dB apart.
    double rawWorst = 0.0;
    for (int j = 0; j < kBands; ++j)
    {
        SCOPED_TRACE(j);
        rawWorst = std::max(rawWorst, std::fabs(atTwice.slowDb[j] - atReference.slowDb[j]));
        EXPECT_NEAR(atTwice.referenceDb[j], atReference.slowDb[j], 1.0);
    }
    EXPECT_GT(rawWorst, 5.0);
}

TEST(InputMeterTest, ResetClearsFiltersAndUnusableRatesKeepTheDesign)
{
    InputMeter m = prepared(44100);
    std::vector<float> loud(16, 0.9f);
    float power[16];
    m.process(loud.data(), loud.data(), 16, power);
    m.reset();
    const std::vector<float> silence(16, 0.0f);
    m.process(silence.data(), silence.data(), 16, power);
    for (float p : power)
        EXPECT_EQ(p, 0.0f);

    const InputMeter before = m;
    for (double fs : {0.0, -1.0, std::numeric_limits<double>::infinity()})
    {
        m.prepare(fs);
        EXPECT_EQ(m.inputLoudness[1].lowPass.b0, before.inputLoudness[1].lowPass.b0);
        EXPECT_EQ(m.bandAnalyzer.bandCentres[19], before.bandAnalyzer.bandCentres[19]);
        EXPECT_EQ(m.bandSmoothingCoefficient, before.bandSmoothingCoefficient);
    }
}

// The meter prepared for lanes reads what the scalar meter reads, bit for bit, power by power and
// band by band, on input with extreme values and in runs of every length.
TEST(InputMeterTest, LanedMeterReadsWhatTheScalarMeterReads)
{
    InputMeter scalar;
    {
        test::ScopedSimdLevel force(SimdLevel::scalar);
        scalar = prepared(44100);
    }
    const std::vector<float> left = test::extremeSignal(3000, 83, 0.01), right = test::extremeSignal(3000, 89, 0.01);
    for (const SimdLevel level : test::lanedLevels())
    {
        SCOPED_TRACE(test::levelName(level));
        InputMeter want = scalar;
        InputMeter got;
        {
            test::ScopedSimdLevel force(level);
            got = prepared(44100);
        }
        ASSERT_EQ(got.simd, level);
        std::vector<float> wantPower(left.size()), gotPower(left.size());
        for (std::size_t pos = 0; pos < left.size();)
        {
            const int run = std::min<int>(1 + static_cast<int>(pos % 16), static_cast<int>(left.size() - pos));
            want.process(left.data() + pos, right.data() + pos, run, wantPower.data() + pos);
            got.process(left.data() + pos, right.data() + pos, run, gotPower.data() + pos);
            pos += std::size_t(run);
        }
        EXPECT_TRUE(test::sameBits(gotPower, wantPower));
        EXPECT_TRUE(test::sameBits(std::vector<float>(std::begin(got.bandAnalyzer.bandPowers), std::end(got.bandAnalyzer.bandPowers)),
                                   std::vector<float>(std::begin(want.bandAnalyzer.bandPowers),
                                                      std::end(want.bandAnalyzer.bandPowers))));
    }
}

} // namespace
} // namespace brindlow
