/*
 * Checks designBiquad and Biquad. Every filter type must match its pre-warped analog prototype
 * across the whole band, and landmark gains such as the −3.01 dB Butterworth point and half-gain
 * shelf midpoints must hold. The tests also pin down how frequency and Q are clamped, and show
 * that unknown types and zero-dB designs pass the input through unchanged. Unusable sample rates
 * must leave a design alone. Processing is compared sample by sample against a long-double
 * direct-form-I reference.
 */
#include "Biquad.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace brindlow {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

using test::biquadDb;
using test::biquadResponse;

// Returns a fresh coefficient set, so it cannot tell whether designBiquad writes every field.
BiquadCoeffs design(int type, double fs, double f0, double q, double gainDb)
{
    BiquadCoeffs c;
    designBiquad(c, type, fs, f0, q, gainDb);
    return c;
}

// Exact equality, because clamping and rejection must reproduce the same coefficients bit for bit.
void expectSameCoeffs(const BiquadCoeffs& a, const BiquadCoeffs& b)
{
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.b1, b.b1);
    EXPECT_EQ(a.b2, b.b2);
    EXPECT_EQ(a.a1, b.a1);
    EXPECT_EQ(a.a2, b.a2);
}

struct Design
{
    int type;
    double fs, f0, q, gainDb;
};

TEST(BiquadTest, EveryTypeIsThePrewarpedPrototype)
{
    const Design designs[] = {
        {LowPass, 48000, 1000, 0.7071, 0},   {HighPass, 44100, 120, 1.3, 0},
        {BandPass, 96000, 3000, 2.0, 0},     {Peak, 48000, 2000, 0.5, -7.5},
        {LowShelf, 88200, 180, 0.71, -2.4},  {HighShelf, 192000, 3600, 0.74, 3.8},
        {AllPass, 48000, 500, 0.6, 0},       {Notch, 44100, 60, 4.0, 0},
        {Peak, 384000, 110, 0.7, 12.0},      {LowShelf, 48000, 22000, 0.3, 18.0},
    };
    for (const Design& d : designs)
    {
        const BiquadCoeffs c = design(d.type, d.fs, d.f0, d.q, d.gainDb);
        // Sweeps from 5 Hz in 7% steps up to just below Nyquist. The tolerance is relative
        // wherever the response exceeds 1.
        for (double f = 5.0; f < 0.5 * d.fs; f *= 1.07)
        {
            const Complex want = test::prewarpedPrototype(d.type, d.f0, d.q, d.gainDb, f, d.fs);
            const Complex got = biquadResponse(c, f, d.fs);
            ASSERT_NEAR(std::abs(got - want), 0.0, 1e-9 * std::max(1.0, std::abs(want)))
                << "type " << d.type << " at " << f << " Hz";
            ASSERT_NEAR(biquadPowerResponse(c, f, d.fs), std::norm(want), 1e-9 * std::max(1.0, std::norm(want)))
                << "power, type " << d.type << " at " << f << " Hz";
        }
    }
}

TEST(BiquadTest, LandmarkMagnitudes)
{
    struct Landmark
    {
        Design d;
        double freq, wantDb;
    };
    const double fs = 48000;
    // With Q = 1/√2, low- and high-pass are Butterworth and sit at −3.0103 dB at f0. Shelves reach
    // half their dB gain at f0, e.g. 4.5 of 9 dB.
    const Landmark landmarks[] = {
        {{LowPass, fs, 1000, std::numbers::sqrt2 / 2, 0}, 1000, -3.0103},
        {{HighPass, fs, 1000, std::numbers::sqrt2 / 2, 0}, 1000, -3.0103},
        {{LowPass, fs, 1000, 0.7071, 0}, 1.0e-3, 0.0},
        {{HighPass, fs, 1000, 0.7071, 0}, 0.5 * fs, 0.0},
        {{BandPass, fs, 700, 3.0, 0}, 700, 0.0},
        {{Peak, fs, 2000, 0.5, -6.0}, 2000, -6.0},
        {{LowShelf, fs, 300, 0.7, 9.0}, 1.0e-3, 9.0},
        {{LowShelf, fs, 300, 0.7, 9.0}, 300, 4.5},
        {{LowShelf, fs, 300, 0.7, 9.0}, 0.5 * fs, 0.0},
        {{HighShelf, fs, 5000, 0.7, -8.0}, 1.0e-3, 0.0},
        {{HighShelf, fs, 5000, 0.7, -8.0}, 5000, -4.0},
        {{HighShelf, fs, 5000, 0.7, -8.0}, 0.5 * fs, -8.0},
        {{AllPass, fs, 900, 0.8, 0}, 13.0, 0.0},
        {{AllPass, fs, 900, 0.8, 0}, 900, 0.0},
        {{AllPass, fs, 900, 0.8, 0}, 17000, 0.0},
    };
    for (const Landmark& l : landmarks)
    {
        const BiquadCoeffs c = design(l.d.type, l.d.fs, l.d.f0, l.d.q, l.d.gainDb);
        EXPECT_NEAR(biquadDb(c, l.freq, fs), l.wantDb, 1e-4) << "type " << l.d.type << " at " << l.freq;
    }
    // A notch exactly on its frequency has a zero on the unit circle, so the response falls far
    // below any finite dB landmark.
    EXPECT_LT(biquadDb(design(Notch, fs, 60, 2.0, 0), 60, fs), -200.0);
}

TEST(BiquadTest, FrequencyAndQAreClamped)
{
    const double fs = 48000;
    // Zero and negative frequencies design the same as 1 Hz.
    expectSameCoeffs(design(LowPass, fs, 0.0, 0.7, 0), design(LowPass, fs, 1.0, 0.7, 0));
    expectSameCoeffs(design(LowPass, fs, -50.0, 0.7, 0), design(LowPass, fs, 1.0, 0.7, 0));
    // 30000 Hz is pulled down to 23760 Hz, which is 0.495·fs at 48 kHz.
    expectSameCoeffs(design(HighShelf, fs, 30000.0, 0.7, 3), design(HighShelf, fs, 23760.0, 0.7, 3));
    // Zero, negative and NaN Q all design the same as Q = 0.001.
    expectSameCoeffs(design(Peak, fs, 1000, 0.0, 6), design(Peak, fs, 1000, 0.001, 6));
    expectSameCoeffs(design(Peak, fs, 1000, -2.0, 6), design(Peak, fs, 1000, 0.001, 6));
    expectSameCoeffs(design(Peak, fs, 1000, std::numeric_limits<double>::quiet_NaN(), 6),
                     design(Peak, fs, 1000, 0.001, 6));
}

TEST(BiquadTest, UnknownTypesPassThrough)
{
    for (int type : {8, -1, 1000, std::numeric_limits<int>::min()})
    {
        // The arbitrary starting values show that an unknown type overwrites every coefficient
        // with the pass-through 1, 0, 0, 0, 0.
        BiquadCoeffs c{0.3, 0.2, 0.1, 0.4, 0.5};
        designBiquad(c, type, 48000, 1000, 0.7, 6.0);
        expectSameCoeffs(c, BiquadCoeffs{1.0, 0.0, 0.0, 0.0, 0.0});
    }
}

TEST(BiquadTest, ZeroDecibelDesignsAreTheExactIdentity)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int type : {Peak, LowShelf, HighShelf})
    {
        for (double f0 : {40.0, 1000.0, 15000.0})
        {
            Biquad b;
            designBiquad(b, type, 48000, f0, 0.7, 0.0);
            // With b0 = 1 and the numerator equal to the denominator, the section cancels itself
            // exactly, so each output must equal its input bit for bit.
            EXPECT_EQ(b.b0, 1.0);
            EXPECT_EQ(b.b1, b.a1);
            EXPECT_EQ(b.b2, b.a2);
            for (int i = 0; i < 1000; ++i)
            {
                const float x = noise(rng);
                ASSERT_EQ(b.process(x), x);
            }
        }
    }
}

TEST(BiquadTest, UnusableSampleRateKeepsThePreviousDesign)
{
    const BiquadCoeffs before = design(LowPass, 48000, 1000, 0.7, 0);
    // Zero, negative, NaN and infinite rates are all rejected.
    for (double fs : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()})
    {
        BiquadCoeffs c = before;
        designBiquad(c, HighShelf, fs, 3000, 0.7, 6.0);
        expectSameCoeffs(c, before);
    }
}

TEST(BiquadTest, RunsTheTransposedFormInDouble)
{
    Biquad b;
    designBiquad(b, Peak, 48000, 3000, 1.2, 9.0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Direct form I in long double as the reference.
    long double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const float x = noise(rng);
        // The direct-form-I reference in long double, rounded to float, must equal the transposed
        // form run in double.
        const long double y = b.b0 * (long double)x + b.b1 * x1 + b.b2 * x2 - b.a1 * y1 - b.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        ASSERT_EQ(b.process(x), static_cast<float>(y)) << "sample " << i;
    }
    // Clearing resets both transposed-form state variables to zero.
    b.clear();
    EXPECT_EQ(b.s1, 0.0);
    EXPECT_EQ(b.s2, 0.0);
}

} // namespace
} // namespace brindlow
