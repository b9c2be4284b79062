/*
 * Checks the state-variable filter's shelf designs, both by formula and by running the float
 * filter. analyticDb evaluates the continuous prototype at the prewarped s. measuredDb drives
 * svfStep with a whole-period sine and correlates the last period to obtain the steady-state gain.
 * Before stepping, each run derives SvfFactors from the coefficients' g and k and starts from a
 * fresh SvfState. The tests cover gain at the ends and at the corner, measured against analytic
 * gain, exact identity at 0 dB, unusable sample rates leaving the coefficients untouched, and
 * default coefficients passing the input.
 */
#include "Svf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>

namespace brindlow {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// The filter is the trapezoidal (bilinear) form of m0 + (m1·s + m2)/(s² + k·s + 1) with
// s = j·tan(πf/fs)/g.
double analyticDb(const SvfCoeffs& c, double freq, double fs)
{
    // s is purely imaginary. As f approaches fs/2, tan(πf/fs) grows without bound, which is why
    // the Nyquist check stops just short of it.
    const Complex s(0.0, std::tan(kPi * freq / fs) / c.g);
    const Complex den = s * s + double(c.k) * s + 1.0;
    const Complex h = double(c.m0) + (double(c.m1) * s + double(c.m2)) / den;
    return 20.0 * std::log10(std::abs(h));
}

constexpr int kPeriod = 4800;

// The nearest frequency with a whole number of cycles in kPeriod samples.
double periodicFrequency(double freq, double fs)
{
    // Rounds to a whole number of cycles in 4800 samples, with at least one cycle. At 48 kHz and
    // 76.8 Hz: 7.68 cycles rounds to 8, giving 80 Hz.
    return std::max(1.0, std::round(freq * kPeriod / fs)) * fs / kPeriod;
}

// Steady-state gain of the float filter itself at a periodic frequency.
double measuredDb(const SvfCoeffs& c, double freq, double fs)
{
    const SvfFactors f = svfFactors(c.g, c.k);
    SvfState state;
    const int period = kPeriod;
    // This rounding matches periodicFrequency's, so the generated sine repeats exactly every
    // period.
    const int cycles = static_cast<int>(std::lround(freq * period / fs));
    double inRe = 0, inIm = 0, outRe = 0, outIm = 0;
    // The first two periods let the filter settle, and only the third is measured.
    for (int i = 0; i < 3 * period; ++i)
    {
        const double phase = 2.0 * kPi * cycles * (i % period) / period;
        const float x = static_cast<float>(0.5 * std::sin(phase));
        const float y = svfStep(state, f, c, x);
        // Over one whole period, the cosine and sine sums give the Fourier component at the test
        // frequency. The ratio of squared magnitudes is a power ratio, hence 10·log10.
        if (i >= 2 * period)
        {
            inRe += x * std::cos(phase);
            inIm += x * std::sin(phase);
            outRe += y * std::cos(phase);
            outIm += y * std::sin(phase);
        }
    }
    return 10.0 * std::log10((outRe * outRe + outIm * outIm) / (inRe * inRe + inIm * inIm));
}

struct Shelf
{
    bool high;
    double fs, f0, q, gainDb;
};

SvfCoeffs design(const Shelf& s)
{
    SvfCoeffs c;
    return s.high ? svfHighShelf(c, s.fs, s.f0, s.q, s.gainDb) : svfLowShelf(c, s.fs, s.f0, s.q, s.gainDb);
}

TEST(SvfShelfTest, FullGainAtTheEndsAndHalfAtTheCorner)
{
    const Shelf shelves[] = {
        {false, 48000, 256, 0.35, -23.7}, {true, 48000, 993, 0.35, -23.8}, {false, 96000, 256, 0.35, -11.85},
        {true, 384000, 993, 0.35, -5.0},  {false, 44100, 500, 0.7, 6.0},  {true, 44100, 2000, 0.7, 9.0},
    };
    for (const Shelf& s : shelves)
    {
        const SvfCoeffs c = design(s);
        // A low shelf applies its gain at DC and 0 dB at Nyquist; a high shelf does the reverse.
        const double low = s.high ? 0.0 : s.gainDb;
        const double high = s.high ? s.gainDb : 0.0;
        EXPECT_NEAR(analyticDb(c, 1e-3, s.fs), low, 1e-4);
        EXPECT_NEAR(analyticDb(c, 0.5 * s.fs * (1 - 1e-9), s.fs), high, 1e-4);
        // At f0 the shelf is designed to give exactly half its dB gain.
        EXPECT_NEAR(analyticDb(c, s.f0, s.fs), 0.5 * s.gainDb, 1e-4);
        for (double f : {periodicFrequency(0.3 * s.f0, s.fs), periodicFrequency(s.f0, s.fs), periodicFrequency(3.0 * s.f0, s.fs)})
            EXPECT_NEAR(measuredDb(c, f, s.fs), analyticDb(c, f, s.fs), 2e-3) << s.f0 << " Hz shelf at " << f;
    }
}

TEST(SvfShelfTest, ZeroDecibelShelvesAreTheExactIdentity)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (bool high : {false, true})
    {
        // A 0 dB design must reduce to m0 = 1 and m1 = m2 = 0. Only then is the output
        // bit-identical to the input, which ASSERT_EQ demands at every sample.
        const SvfCoeffs c = design({high, 48000, 700, 0.35, 0.0});
        EXPECT_EQ(c.m0, 1.0f);
        EXPECT_EQ(c.m1, 0.0f);
        EXPECT_EQ(c.m2, 0.0f);
        const SvfFactors f = svfFactors(c.g, c.k);
        SvfState state;
        for (int i = 0; i < 1000; ++i)
        {
            const float x = noise(rng);
            ASSERT_EQ(svfStep(state, f, c, x), x);
        }
    }
}

TEST(SvfShelfTest, UnusableSampleRateKeepsThePreviousDesign)
{
    for (bool high : {false, true})
    {
        // Zero, negative, NaN and infinite sample rates.
        for (double fs : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        {
            SvfCoeffs c{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
            SvfCoeffs& r = high ? svfHighShelf(c, fs, 1000, 0.7, 6) : svfLowShelf(c, fs, 1000, 0.7, 6);
            // The designers return the same object they were given, so calls can be chained or
            // bound by reference.
            EXPECT_EQ(&r, &c);
            EXPECT_EQ(c.g, 0.1f);
            EXPECT_EQ(c.k, 0.2f);
            EXPECT_EQ(c.m0, 0.3f);
            EXPECT_EQ(c.m1, 0.4f);
            EXPECT_EQ(c.m2, 0.5f);
        }
    }
}

TEST(SvfShelfTest, DefaultCoefficientsPassTheInput)
{
    // Default-constructed coefficients, with a fresh state, must pass every sample unchanged.
    const SvfCoeffs c;
    const SvfFactors f = svfFactors(c.g, c.k);
    SvfState state;
    for (float x : {0.5f, -0.25f, 1.0f, 0.0f, 3.0f})
        EXPECT_EQ(svfStep(state, f, c, x), x);
}

} // namespace
} // namespace brindlow
