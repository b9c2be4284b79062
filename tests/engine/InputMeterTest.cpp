#include "InputMeter.h"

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
