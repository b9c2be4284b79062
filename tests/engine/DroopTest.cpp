/*
 * Checks the droop correction, a symmetric seven-tap FIR designed to cancel the passband droop of
 * a thirteen-tap kernel, and its runtime filter. The helpers rebuild both frequency responses in
 * double so that the design from designDroopCorrection can be judged over the audio band. The FIR
 * is tested against its impulse response, its DC gain and its own sample-by-sample processing.
 */
#include "Droop.h"

#include "KernelResponse.h"

#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace brindlow {
namespace {

// Zero-phase response of a thirteen-tap kernel centred on tap 6; only cosines are needed because
// the table rows are symmetric.
double kernelResponse(const double* h, double w)
{
    double sum = 0.0;
    for (int j = 0; j < 13; ++j)
        sum += h[j] * std::cos((j - 6) * w);
    return sum;
}

// Response of the seven-tap FIR whose centre tap is 1 − 2(tap1 + tap2 + tap3), written so that it
// is exactly 1 at ω = 0.
double correction(const DroopCorrection& d, double w)
{
    return 1.0 + 2.0 * (d.tap1 * (std::cos(w) - 1.0) + d.tap2 * (std::cos(2 * w) - 1.0) + d.tap3 * (std::cos(3 * w) - 1.0));
}

// The kernel runs at 2, 4 or 8 times fs for quality 0, 1 or 2; for example, 48000 Hz at quality 2
// gives 384000 Hz.
double topRate(double fs, int quality)
{
    return fs * (2 << quality);
}

// Top of the audio band (fs/2, capped at 20 kHz) in radians per top-rate sample; for example,
// 48000 Hz at quality 2 gives 2π·20000/384000 ≈ 0.327 rad.
double bandEdge(double fs, int quality)
{
    return 2.0 * std::numbers::pi * std::min(fs / 2.0, 20000.0) / topRate(fs, quality);
}

// Largest |C·H − 1| over the audio band.
double worstFlatness(const DroopCorrection& d, double fs, int quality)
{
    const double* h = kernelResponseTable[kernelResponseRow(quality, d.quadPoints)];
    const double u = bandEdge(fs, quality);
    double worst = 0.0;
    // 2001 evenly spaced points from DC up to and including the band edge.
    for (int i = 0; i <= 2000; ++i)
    {
        const double w = u * i / 2000.0;
        worst = std::max(worst, std::fabs(correction(d, w) * kernelResponse(h, w) - 1.0));
    }
    return worst;
}

DroopCorrection designed(double fs, int quality)
{
    DroopCorrection d;
    designDroopCorrection(d, fs, quality);
    return d;
}

TEST(KernelResponseTableTest, RowsAreUnitGainAndSymmetric)
{
    for (const auto& row : kernelResponseTable)
    {
        double sum = 0.0;
        for (double h : row)
            sum += h;
        EXPECT_NEAR(sum, 1.0, 1e-15);
        // Unit sum is unity gain at DC, and mirror symmetry is what lets kernelResponse drop the
        // sine terms.
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(row[j], row[12 - j], 1e-15);
    }
}

TEST(DroopCorrectionTest, QuadraturePointsFollowTheTopRate)
{
    struct Case
    {
        double fs;
        int points[3];
    };
    const Case cases[] = {{44100, {16, 8, 8}}, {48000, {16, 8, 8}}, {88200, {8, 8, 4}},
                          {96000, {8, 8, 4}},  {176400, {8, 4, 4}}, {22050, {16, 16, 8}}};
    for (const Case& c : cases)
        for (int q = 0; q < 3; ++q)
        {
            const DroopCorrection d = designed(c.fs, q);
            EXPECT_EQ(d.quadPoints, c.points[q]) << c.fs << " Hz, quality " << q;
            EXPECT_EQ(d.qualityIndex, q);
        }
}

TEST(DroopCorrectionTest, FlattensTheKernelAcrossTheAudioBand)
{
    struct Case
    {
        double fs;
        int quality;
        double limit;
    };
    const Case cases[] = {
        {44100, 0, 5e-4}, {44100, 1, 2e-6}, {44100, 2, 2e-6}, {48000, 0, 5e-4}, {48000, 1, 2e-6},
        {48000, 2, 2e-6}, {96000, 0, 2e-6}, {96000, 1, 2e-6}, {96000, 2, 2e-6},
    };
    for (const Case& c : cases)
    {
        const DroopCorrection d = designed(c.fs, c.quality);
        // With all taps zero, correction() is 1 everywhere, so this gives the kernel's own droop
        // as the baseline.
        const double uncorrected = [&] {
            DroopCorrection none = d;
            none.tap1 = none.tap2 = none.tap3 = 0.0;
            return worstFlatness(none, c.fs, c.quality);
        }();
        const double worst = worstFlatness(d, c.fs, c.quality);
        EXPECT_LT(worst, c.limit) << c.fs << " Hz, quality " << c.quality;
        // The design must also cut the droop at least a hundredfold, not only stay under the
        // absolute limit.
        EXPECT_LT(worst, uncorrected * 1e-2) << c.fs << " Hz, quality " << c.quality;
    }
}

TEST(DroopCorrectionTest, NarrowBandsAreMomentMatchedToEighthOrder)
{
    // Below a band edge of 0.35 rad the error grows as ω⁸: halving ω divides it by 256. The
    // least-squares fit used for wider bands has no such order.
    struct Case
    {
        double fs;
        int quality;
        bool momentMatched;
    };
    for (const Case c : {Case{48000, 2, true}, Case{96000, 1, true}, Case{96000, 2, true}, Case{44100, 2, false},
                         Case{48000, 1, false}})
    {
        const DroopCorrection d = designed(c.fs, c.quality);
        // 48000 at quality 2 and 96000 at quality 1 both give ≈ 0.327 rad, while 44100 at quality
        // 2 gives ≈ 0.356 rad and 48000 at quality 1 gives ≈ 0.654 rad, which decides each case's
        // flag.
        EXPECT_EQ(bandEdge(c.fs, c.quality) < 0.35, c.momentMatched);
        const double* h = kernelResponseTable[kernelResponseRow(c.quality, d.quadPoints)];
        auto error = [&](double w) { return std::fabs(correction(d, w) * kernelResponse(h, w) - 1.0); };
        // An error growing as ω⁸ gives 2⁸ = 256 when ω doubles from 0.1 to 0.2.
        const double ratio = error(0.2) / error(0.1);
        if (c.momentMatched)
            EXPECT_NEAR(ratio, 256.0, 20.0) << c.fs << " Hz, quality " << c.quality;
        else
            EXPECT_LT(ratio, 100.0) << c.fs << " Hz, quality " << c.quality;
    }
}

TEST(DroopCorrectionTest, OutOfRangeQualityAndUnusableRates)
{
    // A quality of 9 must clamp to 2 and give the same taps, and −4 must clamp to 0.
    const DroopCorrection top = designed(48000, 2);
    const DroopCorrection high = designed(48000, 9);
    EXPECT_EQ(high.qualityIndex, 2);
    EXPECT_EQ(high.tap1, top.tap1);
    EXPECT_EQ(designed(48000, -4).qualityIndex, 0);

    // Zero, negative, NaN and infinite rates must leave every field of an already designed
    // correction as it was.
    for (double fs : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        DroopCorrection d = top;
        designDroopCorrection(d, fs, 0);
        EXPECT_EQ(d.quadPoints, top.quadPoints);
        EXPECT_EQ(d.qualityIndex, top.qualityIndex);
        EXPECT_EQ(d.tap3, top.tap3);
        EXPECT_EQ(d.tap2, top.tap2);
        EXPECT_EQ(d.tap1, top.tap1);
    }
}

TEST(DroopFirTest, RunsTheSymmetricSevenTapFilter)
{
    DroopFir fir;
    fir.setTaps(designed(44100, 0));
    // The centre tap keeps the taps summing to 1, so DC passes with unit gain.
    EXPECT_EQ(fir.centreTap, 1.0f - 2.0f * fir.tap3 - 2.0f * fir.tap2 - 2.0f * fir.tap1);
    const float want[7] = {fir.tap3, fir.tap2, fir.tap1, fir.centreTap, fir.tap1, fir.tap2, fir.tap3};
    // A unit impulse reads the seven taps back in order, then zeros once it has left the
    // six-sample history.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(fir.process(i == 0 ? 1.0f : 0.0f), i < 7 ? want[i] : 0.0f) << i;

    for (int i = 0; i < 10; ++i)
        fir.process(0.25f);
    // After ten samples the history is full of 0.25, so the output is 0.25 times the tap sum of 1,
    // up to float rounding.
    EXPECT_NEAR(fir.process(0.25f), 0.25f, 1e-7f);
    fir.clear();
    EXPECT_EQ(fir.process(0.0f), 0.0f);
}

// A run of the FIR in SIMD lanes gives every output and the history that sample-by-sample
// processing gives, bit for bit: designed and arbitrary taps, noise and extreme input, runs of
// every length up to and beyond one top-rate run.
TEST(DroopFirTest, RunsInLanesMatchSampleBySampleProcessingBitForBit)
{
    DroopFir designedFir;
    designedFir.setTaps(designed(48000, 2));
    DroopFir arbitrary;
    arbitrary.tap3 = -0.37f;
    arbitrary.tap2 = 1.7e-3f;
    arbitrary.tap1 = 3.1f;
    arbitrary.centreTap = -0.0625f;
    // h0 to h5 hold the six past inputs that a seven-tap filter carries between calls.
    auto history = [](const DroopFir& f) { return std::vector<float>{f.h0, f.h1, f.h2, f.h3, f.h4, f.h5}; };
    for (const DroopFir& start : {designedFir, arbitrary})
        for (const double extremeShare : {0.0, 0.03})
            for (const SimdLevel level : {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2})
            {
                // Levels above what this processor supports are skipped rather than run.
                if (static_cast<int>(level) > static_cast<int>(supportedSimdLevel()))
                    continue;
                SCOPED_TRACE(test::levelName(level) + (extremeShare > 0 ? ", extreme" : ""));
                DroopFir one = start, run = start;
                const std::vector<float> in = test::extremeSignal(5000, 97, extremeShare);
                // processRun works in place, so got starts as a copy of the input and is
                // overwritten run by run.
                std::vector<float> want(in.size()), got = in;
                std::mt19937 rng(101);
                std::uniform_int_distribution<int> length(1, 300);
                for (std::size_t pos = 0; pos < in.size();)
                {
                    // Run lengths are drawn at random from 1 to 300, cut short at the end of the
                    // input, so that every lane remainder and runs longer than one lane group
                    // occur.
                    const int count = std::min<int>(length(rng), static_cast<int>(in.size() - pos));
                    for (int i = 0; i < count; ++i)
                        want[pos + std::size_t(i)] = one.process(in[pos + std::size_t(i)]);
                    run.processRun(got.data() + pos, count, level);
                    ASSERT_TRUE(test::sameBits(history(run), history(one))) << "after " << pos;
                    pos += std::size_t(count);
                }
                EXPECT_TRUE(test::sameBits(got, want));
            }
}

} // namespace
} // namespace brindlow
