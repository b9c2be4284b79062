/*
 * Tests the Oversampler, its HalfbandStage filters, and the halfbandBranchSums kernel.
 * prepare(stages) sets the stage count, latency, alignment delay and per-level buffers. Each run
 * goes through up, which fills topLevel() at factor() times the rate, then down, which filters
 * back and decimates. process combines the two around a callback that operates on the top level.
 * The tests check the filter design and response, the latency, image and alias rejection measured
 * on spectra, and that splitting runs, resetting and choosing SIMD levels leave every output bit
 * unchanged.
 */
#include "Oversampler.h"

#include "SimdTesting.h"
#include "Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace brindlow {
namespace {

constexpr double kPi = std::numbers::pi;

// This callback leaves the top-rate samples untouched, so process is a pure up-and-down round
// trip.
auto passThrough = [](float*, int) {};

std::vector<float> roundTrip(Oversampler& o, const std::vector<float>& in)
{
    std::vector<float> out(in.size());
    o.process(in.data(), out.data(), static_cast<int>(in.size()), passThrough);
    return out;
}

Oversampler prepared(int stages)
{
    Oversampler o;
    o.prepare(stages);
    return o;
}

std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

class OversamplerTest : public ::testing::TestWithParam<int>
{
protected:
    int quality() const { return GetParam(); }
    // The expected latencies for qualities 0, 1 and 2 are 95, 107 and 111 base-rate samples.
    int expectedLatency() const { return (const int[]){95, 107, 111}[quality()]; }
};

TEST(OversamplerPrepareTest, StageCountsLatenciesAndAlignment)
{
    struct Case
    {
        int requested, stages, latency, align;
    };
    // The requested stage count is clamped: −1 and 0 give no stages and no latency, and 5 gives 3
    // stages. Only two or more stages add an alignment of 2.
    const Case cases[] = {{-1, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 95, 0}, {2, 2, 107, 2}, {3, 3, 111, 2}, {5, 3, 111, 2}};
    for (const Case& c : cases)
    {
        const Oversampler o = prepared(c.requested);
        EXPECT_EQ(o.stageCount, c.stages) << c.requested;
        EXPECT_EQ(static_cast<int>(o.stages.size()), c.stages) << c.requested;
        EXPECT_EQ(o.latency, c.latency) << c.requested;
        EXPECT_EQ(o.alignSamples, c.align) << c.requested;
        EXPECT_EQ(o.alignDelay.size(), 16u) << c.requested;
        EXPECT_EQ(o.alignMask, 15) << c.requested;
        // Level j holds 16 · 2^j samples. For example, level 0 holds 16 base samples and level 3
        // holds the 128 top-rate samples of a 16-sample run at 8×.
        for (int j = 0; j <= c.stages; ++j)
            EXPECT_EQ(o.levelBuffers[j].size(), static_cast<std::size_t>(16 << j));
    }
}

TEST(HalfbandStageTest, BranchesAreSymmetricAndCompleteAUnitDcGain)
{
    for (int n : {48, 12, 9})
    {
        HalfbandStage st;
        st.design(n);
        // Only the 2n odd-offset taps are stored, as two branches. The centre tap of 0.5 is
        // implicit, and the even taps are zero.
        ASSERT_EQ(st.coeffs.size(), static_cast<std::size_t>(2 * n));
        double sum = 0.0;
        for (int i = 0; i < 2 * n; ++i)
        {
            EXPECT_EQ(st.coeffs[i], st.coeffs[2 * n - 1 - i]);
            sum += st.coeffs[i];
        }
        // The taps sum to 0.5, which added to the centre 0.5 gives a DC gain of 1.
        EXPECT_NEAR(sum, 0.5, 1e-7) << n;
    }
}

TEST(HalfbandStageTest, FirstStagePassbandAndStopband)
{
    HalfbandStage st;
    st.design(48);
    // Full filter: 0.5 at the centre, coeffs[i] at the odd offset −(2n − 1) + 2i.
    auto magnitude = [&](double w) {
        double h = 0.5;
        for (int i = 0; i < 2 * st.n; ++i)
            h += st.coeffs[i] * std::cos((-(2 * st.n - 1) + 2 * i) * w);
        return std::fabs(h);
    };
    double ripple = 0.0, stop = 0.0;
    for (int i = 0; i <= 2000; ++i)
    {
        // The passband ripple is measured over 0 to 0.4π, and the stopband peak over 0.6π to π,
        // each on 2001 points.
        ripple = std::max(ripple, std::fabs(magnitude(0.4 * kPi * i / 2000) - 1.0));
        stop = std::max(stop, magnitude(kPi * (0.6 + 0.4 * i / 2000)));
    }
    EXPECT_LT(ripple, 3e-7);
    EXPECT_LT(test::toDb(stop), -130.0);
}

TEST_P(OversamplerTest, ImpulsePeaksAtTheLatency)
{
    Oversampler o = prepared(quality() + 1);
    EXPECT_EQ(o.latency, expectedLatency());
    std::vector<float> in(512, 0.0f);
    in[7] = 1.0f;
    const std::vector<float> out = roundTrip(o, in);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out[i]) > std::fabs(out[peak]))
            peak = i;
    // The impulse at sample 7 must peak at 7 + latency, which is 102 for 2×.
    EXPECT_EQ(static_cast<int>(peak), 7 + expectedLatency());
    EXPECT_LT(out[peak], 1.0f); // low-pass filtered, not a copy
    EXPECT_GT(out[peak], 0.95f);
}

TEST_P(OversamplerTest, ConstantInputSettlesToTheSameConstant)
{
    Oversampler o = prepared(quality() + 1);
    const std::vector<float> out = roundTrip(o, std::vector<float>(1024, 0.5f));
    // The first 400 samples are skipped. This covers the longest latency, 111, plus the filters'
    // settling.
    for (std::size_t i = 400; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.5f, 1e-7f) << i;
}

TEST_P(OversamplerTest, PassbandSineComesBackDelayed)
{
    const double fs = 48000.0;
    for (double f : {100.0, 1000.0, 10000.0, 19000.0})
    {
        Oversampler o = prepared(quality() + 1);
        std::vector<float> in(4096);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * f * double(i) / fs));
        const std::vector<float> out = roundTrip(o, in);
        // Output i must equal input i − latency. Starting at 1000 leaves the start-up transient
        // out.
        for (std::size_t i = 1000; i < in.size(); ++i)
            ASSERT_NEAR(out[i], in[i - o.latency], 2e-6) << f << " Hz, sample " << i;
    }
}

TEST_P(OversamplerTest, ImagesOfTheUpPathAreBelowTheStopband)
{
    Oversampler o = prepared(quality() + 1);
    const int n = 2048, factor = o.factor();
    // Bin k of 2048 at 48 kHz is k · 48000 / 2048. That puts bins 43, 427 and 810 at about 1008,
    // 10008 and 18984 Hz.
    for (int bin : {43, 427, 810}) // about 1, 10 and 19 kHz at 48 kHz
    {
        o.reset();
        std::vector<float> top;
        for (int t0 = 0; t0 < 3 * n; t0 += 16)
        {
            float in[16], out[16];
            for (int i = 0; i < 16; ++i)
                in[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * bin * ((t0 + i) % n) / n));
            o.up(in, 16);
            if (t0 >= 2 * n)
                top.insert(top.end(), o.topLevel(), o.topLevel() + 16 * factor);
            o.down(out, 16);
        }
        const std::vector<double> spectrum = test::amplitudeSpectrum(top.data(), top.size());
        ASSERT_NEAR(spectrum[bin], 0.5, 1e-5);
        for (std::size_t k = 0; k < spectrum.size(); ++k)
            if (static_cast<int>(k) != bin)
                ASSERT_LT(test::toDb(spectrum[k] / 0.5), -120.0) << "tone bin " << bin << ", bin " << k;
    }
}

TEST_P(OversamplerTest, AliasesOfTheDownPathAreBelowTheStopband)
{
    Oversampler o = prepared(quality() + 1);
    const int n = 2048, factor = o.factor(), topN = n * factor;
    std::mt19937 rng(5);
    // A top-rate bin b of topN has frequency (b / n)·fs, so this range covers 0.6·fs up to the top
    // Nyquist. For example, at 2× with n = 2048, bin 1300 folds to 1300 and then to 2048 − 1300 =
    // 748, which is within 0.4n = 819 and so is kept.
    std::uniform_int_distribution<int> pick(static_cast<int>(0.6 * n) + 1, topN / 2 - 1);
    int tried = 0;
    while (tried < 12)
    {
        // A top-rate tone above 0.6·fs whose alias lands in the pass band 0..0.4·fs.
        const int bin = pick(rng);
        int alias = bin % n;
        if (alias > n / 2)
            alias = n - alias;
        // Picks that alias to DC or above 0.4·n are redrawn. The loop stops after 12 accepted
        // picks.
        if (alias == 0 || alias > static_cast<int>(0.4 * n))
            continue;
        ++tried;
        o.reset();
        std::vector<float> base;
        for (int t0 = 0; t0 < 3 * n; t0 += 16)
        {
            // The input is zero and the tone is written straight into the top level after up. Only
            // the tone then reaches down.
            float in[16] = {}, out[16];
            o.up(in, 16);
            float* top = o.topLevel();
            for (int i = 0; i < 16 * factor; ++i)
            {
                // Long arithmetic and the modulo topN keep the phase periodic, so the base-rate
                // alias falls exactly on bin `alias`.
                const long t = (long(t0) * factor + i) % topN;
                top[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * double(bin) * double(t) / topN));
            }
            o.down(out, 16);
            if (t0 >= 2 * n)
                base.insert(base.end(), out, out + 16);
        }
        const std::vector<double> spectrum = test::amplitudeSpectrum(base.data(), base.size());
        EXPECT_LT(test::toDb(spectrum[alias] / 0.5), -120.0) << "top-rate bin " << bin << " of " << topN;
    }
}

TEST_P(OversamplerTest, RandomRunLengthsAreBitIdenticalToFullRuns)
{
    // Scaling at the top rate shows that the top-level buffer holds exactly this run's samples.
    auto gain = [](float* x, int count) {
        for (int i = 0; i < count; ++i)
            x[i] *= 0.75f;
    };
    const std::vector<float> in = noise(3000, 17);
    Oversampler full = prepared(quality() + 1);
    std::vector<float> want(in.size());
    full.process(in.data(), want.data(), static_cast<int>(in.size()), gain);

    Oversampler split = prepared(quality() + 1);
    std::vector<float> got(in.size());
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> length(1, 16);
    for (std::size_t pos = 0; pos < in.size();)
    {
        // Runs of 1 to 16 samples are drawn, and the last run is cut to what remains of the 3000.
        const int run = std::min<int>(length(rng), static_cast<int>(in.size() - pos));
        split.up(in.data() + pos, run);
        gain(split.topLevel(), run * split.factor());
        split.down(got.data() + pos, run);
        pos += static_cast<std::size_t>(run);
    }
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << i;
}

TEST_P(OversamplerTest, ResetReturnsToTheFreshState)
{
    const std::vector<float> in = noise(700, 29);
    Oversampler fresh = prepared(quality() + 1);
    const std::vector<float> want = roundTrip(fresh, in);

    Oversampler used = prepared(quality() + 1);
    // Reset must clear the histories and the alignment write position, so that the output
    // afterwards matches a fresh oversampler's.
    roundTrip(used, noise(333, 31)); // leaves the alignment position elsewhere
    used.reset();
    EXPECT_EQ(roundTrip(used, in), want);
}

TEST_P(OversamplerTest, OverlongCallsAreSplitOrCutNeverOverrun)
{
    const std::vector<float> in = noise(1000, 37);
    Oversampler whole = prepared(quality() + 1);
    Oversampler runs = prepared(quality() + 1);
    std::vector<float> want(in.size());
    for (std::size_t pos = 0; pos < in.size(); pos += 16)
    {
        const int run = std::min<int>(16, static_cast<int>(in.size() - pos));
        runs.up(in.data() + pos, run);
        runs.down(want.data() + pos, run);
    }
    // process over 1000 samples must match explicit runs of 16, which is the level-0 buffer
    // length, bit for bit.
    EXPECT_EQ(roundTrip(whole, in), want);

    // Direct calls beyond the buffers handle what fits and zero the rest of the output.
    Oversampler cut = prepared(quality() + 1);
    Oversampler ref = prepared(quality() + 1);
    std::vector<float> out(40, 9.0f), refOut(16);
    // Forty samples exceed the 16-sample buffers. Only the first 16 are processed, and they must
    // match a 16-sample call. The 9.0 fill shows that outputs 16 to 39 are overwritten with zeros.
    cut.up(in.data(), 40);
    cut.down(out.data(), 40);
    ref.up(in.data(), 16);
    ref.down(refOut.data(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], refOut[i]);
    for (int i = 16; i < 40; ++i)
        EXPECT_EQ(out[i], 0.0f);
}

// The double sums themselves, before any rounding to float could hide a different order: every
// level against the one-output-at-a-time branch sum over its window, for each stage length,
// every count of outputs a stage can have, random taps and lines with wide exponents and extremes.
TEST(HalfbandBranchSumsTest, EveryLevelSumsInTheScalarOrder)
{
    std::mt19937 rng(59);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    // Exponents from −30 to 30 spread both the taps and the line values over wide magnitudes.
    // Summing them in a different order would then round differently.
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (const int n : {9, 12, 48})
        for (int count = 1; count <= 64; ++count)
        {
            std::vector<float> coeffs(static_cast<std::size_t>(2 * n));
            for (float& c : coeffs)
                c = std::ldexp(mantissa(rng), exponent(rng));
            // Output i's window covers line[i] to line[i + 2n − 1], so count outputs need 2n − 1 +
            // count samples.
            const std::vector<float> samples = test::extremeSignal(static_cast<std::size_t>(2 * n - 1 + count),
                                                                   static_cast<unsigned>(n * 100 + count), 0.05);
            std::vector<double> line(samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i)
                line[i] = std::ldexp(static_cast<double>(samples[i]), exponent(rng));

            // What `up` sums for output i: its window's newest and oldest samples in pairs, tap by tap.
            std::vector<double> want(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
            {
                double acc = 0.0;
                for (int t = 0; t < n; ++t)
                {
                    // At t = 0 the pair is the window's newest sample, line[2n − 1 + i], and its
                    // oldest, line[i]. Each later tap moves both ends one step inwards.
                    const double newer = line[static_cast<std::size_t>(2 * n - 1 + i - t)];
                    const double older = line[static_cast<std::size_t>(i + t)];
                    acc += (newer + older) * static_cast<double>(coeffs[static_cast<std::size_t>(t)]);
                }
                want[static_cast<std::size_t>(i)] = acc;
            }
            for (const SimdLevel level : {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2})
            {
                // This relies on SimdLevel being ordered scalar < sse2 < avx2, and skips levels
                // the machine lacks.
                if (static_cast<int>(level) > static_cast<int>(supportedSimdLevel()))
                    continue;
                // The −1 fill means an output left unwritten fails the comparison.
                std::vector<double> got(static_cast<std::size_t>(count), -1.0);
                halfbandBranchSums(level, line.data(), coeffs.data(), n, count, got.data());
                ASSERT_TRUE(test::sameBits(got, want)) << test::levelName(level) << ", n " << n << ", count " << count;
            }
        }
}

// The branch sums of a run in SIMD lanes give every sample and every bit of state the scalar
// form gives, on noise and on overflowing, denormal, infinite and NaN input, at every run length.
TEST_P(OversamplerTest, LanesMatchTheScalarFormBitForBit)
{
    // Two oversamplers count as the same only if the alignment line, its write position, and every
    // stage's up and down histories, delay lines and start positions are bitwise equal.
    auto sameState = [](const Oversampler& a, const Oversampler& b) {
        bool same = test::sameBits(a.alignDelay, b.alignDelay) && a.alignWrite == b.alignWrite;
        for (std::size_t j = 0; same && j < a.stages.size(); ++j)
        {
            const HalfbandStage& x = a.stages[j];
            const HalfbandStage& y = b.stages[j];
            same = test::sameBits(x.upHistory, y.upHistory) && test::sameBits(x.downHistory, y.downHistory)
                   && test::sameBits(x.upDelay, y.upDelay) && test::sameBits(x.downDelay, y.downDelay)
                   && x.upStart == y.upStart && x.downStart == y.downStart;
        }
        return same;
    };
    for (const double extremeShare : {0.0, 0.03})
        for (const SimdLevel level : test::lanedLevels())
        {
            SCOPED_TRACE(test::levelName(level) + (extremeShare > 0.0 ? ", extreme input" : ", noise"));
            Oversampler scalar, laned;
            {
                // The level is forced only for the duration of prepare. The oversampler stores it
                // in simd, and the asserts below check that it did.
                test::ScopedSimdLevel force(SimdLevel::scalar);
                scalar.prepare(quality() + 1);
            }
            {
                test::ScopedSimdLevel force(level);
                laned.prepare(quality() + 1);
            }
            ASSERT_EQ(laned.simd, level);
            ASSERT_EQ(scalar.simd, SimdLevel::scalar);

            const std::vector<float> in = test::extremeSignal(2500, 43, extremeShare);
            // There are 20000 top-rate samples, enough for 2500 base samples at 8×. The modulo
            // lets the reading wrap.
            const std::vector<float> atTop = test::extremeSignal(2500 * 8, 47, extremeShare);
            std::vector<float> want(in.size()), got(in.size());
            std::mt19937 rng(53);
            std::uniform_int_distribution<int> length(1, 16);
            for (std::size_t pos = 0, topPos = 0; pos < in.size();)
            {
                const int run = std::min<int>(length(rng), static_cast<int>(in.size() - pos));
                const int topCount = run * scalar.factor();
                scalar.up(in.data() + pos, run);
                laned.up(in.data() + pos, run);
                ASSERT_TRUE(test::sameBits(std::vector<float>(laned.topLevel(), laned.topLevel() + topCount),
                                           std::vector<float>(scalar.topLevel(), scalar.topLevel() + topCount)))
                    << "up, run at " << pos;
                // The kernel's place: mix in samples of its own so the down path sees them too.
                for (int i = 0; i < topCount; ++i)
                {
                    // The top-level samples are halved and fresh extreme samples are added, and
                    // the same floats are written into both oversamplers. Any difference after
                    // down must therefore come from the down path.
                    const float x = scalar.topLevel()[i] * 0.5f + atTop[(topPos + std::size_t(i)) % atTop.size()];
                    scalar.topLevel()[i] = laned.topLevel()[i] = x;
                }
                topPos += std::size_t(topCount);
                scalar.down(want.data() + pos, run);
                laned.down(got.data() + pos, run);
                ASSERT_TRUE(sameState(laned, scalar)) << "state after the run at " << pos;
                pos += static_cast<std::size_t>(run);
            }
            EXPECT_TRUE(test::sameBits(got, want));
        }
}

// Qualities 0, 1 and 2 are named x2, x4 and x8.
INSTANTIATE_TEST_SUITE_P(Qualities, OversamplerTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return std::string((const char*[]){"x2", "x4", "x8"}[info.param]); });

TEST(OversamplerPrepareTest, UnpreparedOrStagelessPathsAreSafe)
{
    Oversampler unprepared;
    std::vector<float> in = noise(40, 41), out(40, 9.0f);
    // An oversampler that was never prepared must overwrite the 9.0 fill with zeros across up,
    // down and process.
    unprepared.up(in.data(), 16);
    unprepared.down(out.data(), 16);
    unprepared.process(in.data(), out.data(), 40, passThrough);
    for (float x : out)
        EXPECT_EQ(x, 0.0f);

    Oversampler none = prepared(0);
    // With no stages, a round trip must return the input unchanged.
    EXPECT_EQ(roundTrip(none, in), in);
}

} // namespace
} // namespace brindlow
