/*
 * Checks the three-section loudness filter (shelf, high-pass, low-pass) that designLoudnessFilter
 * builds for a sample rate. Each section is compared with a pre-warped analog prototype, and the
 * shelf and high-pass in cascade are compared with the published K-weighting curve carried to each
 * rate. Further tests check that processing is a strict cascade of the sections, that clearing
 * drops state but keeps coefficients, and that unusable rates leave an existing design as it was.
 * The pair and quad routines must match single filters bit for bit at every SIMD level the machine
 * supports.
 */
#include "LoudnessFilter.h"

#include "FilterResponse.h"
#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>

namespace brindlow {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// The two K-weighting stages as ITU-R BS.1770 publishes them for 48 kHz.
const BiquadCoeffs kStandardShelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                  0.73248077421585};
const BiquadCoeffs kStandardHighPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

// A published stage at any rate: undo the 48 kHz bilinear transform to get its analog
// prototype, then transform again pre-warped at the stage's pole frequency.
Complex standardStage(const BiquadCoeffs& c, double freq, double fs)
{
    // For a bilinear design, the denominator at DC over its value at Nyquist is the squared
    // prototype pole in units of the 48 kHz warping constant, so the root is
    // tan(π·poleFreq/48000).
    const double k48 = std::sqrt((1.0 + c.a1 + c.a2) / (1.0 - c.a1 + c.a2));
    const double poleFreq = std::atan(k48) * 48000.0 / kPi;
    // Warping is re-anchored at the pole, so at freq = poleFreq the prototype is evaluated at s =
    // j·k48 for any fs.
    const Complex s(0.0, k48 * std::tan(kPi * freq / fs) / std::tan(kPi * poleFreq / fs));
    // These are the biquad polynomials rewritten with z⁻¹ = (1−s)/(1+s) and multiplied through by
    // (1+s)², which gives the analog prototype's coefficients; the denominator assumes a0 = 1.
    const Complex num = (c.b0 - c.b1 + c.b2) * s * s + 2.0 * (c.b0 - c.b2) * s + (c.b0 + c.b1 + c.b2);
    const Complex den = (1.0 - c.a1 + c.a2) * s * s + 2.0 * (1.0 - c.a2) * s + (1.0 + c.a1 + c.a2);
    return num / den;
}

double standardKDb(double freq, double fs)
{
    return 20.0 * std::log10(std::abs(standardStage(kStandardShelf, freq, fs) * standardStage(kStandardHighPass, freq, fs)));
}

double designedKDb(const LoudnessFilter& f, double freq, double fs)
{
    // Only the shelf and high-pass are counted, so the design's extra low-pass stays out of the
    // K-curve comparison.
    return 20.0 * std::log10(std::abs(test::biquadResponse(f.shelf, freq, fs) * test::biquadResponse(f.highPass, freq, fs)));
}

LoudnessFilter designed(double fs)
{
    LoudnessFilter f;
    designLoudnessFilter(f, fs);
    return f;
}

TEST(LoudnessFilterTest, SectionsAreTheirPrototypesAtEveryRate)
{
    struct Case
    {
        double fs, shelfHz, highPassHz, lowPassHz;
    };
    // The expected corners follow the table: the shelf drops to 1485 Hz at 3 kHz (0.495·fs), and
    // the low-pass is 0.45·fs but no higher than 20 kHz, e.g. 8000 → 3600 and 44100 → 19845, with
    // 44445 just reaching 20000.
    const Case cases[] = {{3000, 1485, 38, 1350},       {8000, 1680, 38, 3600},       {44100, 1680, 38, 19845},
                          {44445, 1680, 38, 20000},     {48000, 1680, 38, 20000},     {192000, 1680, 38, 20000}};
    for (const Case& c : cases)
    {
        const LoudnessFilter f = designed(c.fs);
        // Frequencies rise by 5 % from 5 Hz up to Nyquist, which covers every octave at each rate.
        for (double freq = 5.0; freq < 0.5 * c.fs; freq *= 1.05)
        {
            const Complex shelf = test::prewarpedPrototype(HighShelf, c.shelfHz, 0.707, 4.0, freq, c.fs);
            const Complex highPass = test::prewarpedPrototype(HighPass, c.highPassHz, 0.5, 0.0, freq, c.fs);
            const Complex lowPass = test::prewarpedPrototype(LowPass, c.lowPassHz, 0.707, 0.0, freq, c.fs);
            // Responses are compared as complex values, so phase must match as well as magnitude.
            ASSERT_LT(std::abs(test::biquadResponse(f.shelf, freq, c.fs) - shelf), 1e-9) << c.fs << " Hz at " << freq;
            ASSERT_LT(std::abs(test::biquadResponse(f.highPass, freq, c.fs) - highPass), 1e-9) << c.fs << " Hz at " << freq;
            ASSERT_LT(std::abs(test::biquadResponse(f.lowPass, freq, c.fs) - lowPass), 1e-9) << c.fs << " Hz at " << freq;
        }
    }
}

TEST(LoudnessFilterTest, FollowsTheStandardKCurveAtEveryRate)
{
    // The shelf is the audio-EQ shelf at 1680 Hz, whose midpoint sits higher than the
    // standard's: up to 0.49 dB lower near 2 kHz (0.26 dB at 997 Hz), within
    // 0.05 dB below 300 Hz and above 8 kHz.
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        const LoudnessFilter f = designed(fs);
        for (double freq = 10.0; freq < 0.45 * fs; freq *= 1.02)
        {
            const double deviation = designedKDb(f, freq, fs) - standardKDb(freq, fs);
            const bool transition = freq > 300.0 && freq < 8000.0;
            ASSERT_LT(std::fabs(deviation), transition ? 0.49 : 0.05) << fs << " Hz at " << freq;
        }
        // At 997 Hz the designed curve sits about 0.255 dB below the standard, at every rate
        // tested.
        EXPECT_NEAR(designedKDb(f, 997.0, fs) - standardKDb(997.0, fs), -0.255, 0.005) << fs;
    }
}

TEST(LoudnessFilterTest, ProcessesTheSectionsInCascadeWithFloatHandOver)
{
    LoudnessFilter f = designed(48000);
    // The sections are copied before any sample, so both paths start from identical coefficients
    // and zero state; exact equality then needs the cascade to pass each section's output on just
    // as chaining the copies does.
    Biquad shelf = f.shelf, highPass = f.highPass, lowPass = f.lowPass;
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < 2000; ++i)
    {
        const float x = noise(rng);
        ASSERT_EQ(f.process(x), lowPass.process(highPass.process(shelf.process(x))));
    }
    // clear zeroes the section states but must leave the coefficients in place.
    f.clear();
    EXPECT_EQ(f.shelf.s1, 0.0);
    EXPECT_EQ(f.highPass.s2, 0.0);
    EXPECT_EQ(f.lowPass.s1, 0.0);
    EXPECT_EQ(f.shelf.b0, shelf.b0); // the design stays
}

TEST(LoudnessFilterTest, UndesignedPassesAndUnusableRatesKeepTheDesign)
{
    // A filter that was never designed passes input through unchanged, even a value as small as
    // 1e-20.
    LoudnessFilter fresh;
    for (float x : {0.5f, -0.25f, 1e-20f})
        EXPECT_EQ(fresh.process(x), x);

    const LoudnessFilter before = designed(48000);
    // Zero, negative, NaN and infinite rates must each leave all five coefficients of every
    // section as they were.
    for (double fs : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        LoudnessFilter f = before;
        designLoudnessFilter(f, fs);
        for (auto [got, want] : {std::pair{&f.shelf, &before.shelf}, std::pair{&f.highPass, &before.highPass},
                                 std::pair{&f.lowPass, &before.lowPass}})
        {
            EXPECT_EQ(got->b0, want->b0);
            EXPECT_EQ(got->b1, want->b1);
            EXPECT_EQ(got->b2, want->b2);
            EXPECT_EQ(got->a1, want->a1);
            EXPECT_EQ(got->a2, want->a2);
        }
    }
}

// Two or four filters side by side in the lanes of a register (a stereo pair, or the two pairs of
// a mix estimator) give each filter's outputs and double states bit for bit, each lane with its
// own design (the filters are designed for different rates here, so lanes that mixed up their
// coefficients or states would show), on noise and extreme input, in runs of every length.
TEST(LoudnessFilterTest, FiltersInLanesMatchEachFilterAloneBitForBit)
{
    // The double state of the three sections is flattened so the laned and single filters can be
    // compared bitwise.
    auto states = [](const LoudnessFilter& f) {
        return std::vector<double>{f.shelf.s1, f.shelf.s2, f.highPass.s1, f.highPass.s2, f.lowPass.s1, f.lowPass.s2};
    };
    const double rates[4] = {44100, 96000, 48000, 192000};
    for (const int width : {2, 4})
        for (const double extremeShare : {0.0, 0.02})
            for (const SimdLevel level : {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2})
            {
                // SIMD levels above what this machine supports are skipped, not failed.
                if (static_cast<int>(level) > static_cast<int>(supportedSimdLevel()))
                    continue;
                SCOPED_TRACE(std::to_string(width) + " filters, " + test::levelName(level)
                             + (extremeShare > 0 ? ", extreme" : ""));
                LoudnessFilter alone[4], laned[4];
                std::vector<float> in[4], want[4], got[4];
                for (int k = 0; k < width; ++k)
                {
                    alone[k] = laned[k] = designed(rates[k]);
                    // Each filter gets its own seed (73, 79, 85, 91), so no two lanes see the same
                    // input.
                    in[k] = test::extremeSignal(3000, unsigned(73 + 6 * k), extremeShare);
                    want[k].assign(in[k].size(), 0.0f);
                    got[k].assign(in[k].size(), 0.0f);
                }
                for (std::size_t pos = 0; pos < in[0].size(); pos += 16)
                {
                    // Each 16-sample slot is shortened by pos % 7 so run lengths vary, e.g. pos 16
                    // gives 14 and the last slot at 2992 gives 8 − 3 = 5; the skipped samples stay
                    // zero on both sides.
                    const int run =
                        std::min<int>(16, static_cast<int>(in[0].size() - pos)) - static_cast<int>(pos % 7);
                    for (int k = 0; k < width; ++k)
                        for (int i = 0; i < run; ++i)
                            want[k][pos + std::size_t(i)] = alone[k].process(in[k][pos + std::size_t(i)]);
                    if (width == 2)
                        processLoudnessPair(laned[0], laned[1], in[0].data() + pos, in[1].data() + pos,
                                            got[0].data() + pos, got[1].data() + pos, run, level);
                    else
                    {
                        LoudnessFilter* const filters[4] = {&laned[0], &laned[1], &laned[2], &laned[3]};
                        const float* const from[4] = {in[0].data() + pos, in[1].data() + pos, in[2].data() + pos,
                                                      in[3].data() + pos};
                        float* const to[4] = {got[0].data() + pos, got[1].data() + pos, got[2].data() + pos,
                                              got[3].data() + pos};
                        processLoudnessQuad(filters, from, to, run, level);
                    }
                    // States are checked after every run, so a divergence is reported at the run
                    // where it first appears.
                    for (int k = 0; k < width; ++k)
                        ASSERT_TRUE(test::sameBits(states(laned[k]), states(alone[k])))
                            << "filter " << k << ", after " << pos;
                }
                // Outputs are compared only at the end, once every run has been written.
                for (int k = 0; k < width; ++k)
                    EXPECT_TRUE(test::sameBits(got[k], want[k])) << "filter " << k;
            }
}

} // namespace
} // namespace brindlow
