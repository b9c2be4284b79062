// The loudness model's sums in lanes against their scalar forms, bit for bit, at every lane level
// this processor runs: on noise with the extremes mixed in (NaNs, infinities, overflowing squares,
// denormals, signed zeros) and with each scalar operand taking those values too.
#include "CurveAnalysis.h"
#include "ModelSums.h"
#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace brindlow {
namespace {

// The extreme values shared by the scalar operands and the centre lists below. A quiet NaN has to
// match bit for bit, so the laned forms must carry its payload and sign through unchanged.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// The scalar operands: ordinary values and the extremes.
const float operands[] = {0.37f, -1.9f, 0.0f, -0.0f, 1e-40f, 3e38f, inf, -inf, nan};

// Each test is instantiated once per laned SIMD level. It runs one computation at that level and
// at SimdLevel::scalar, then requires identical bits, so scalar is always the reference.
class ModelSumsTest : public testing::TestWithParam<SimdLevel>
{
};

TEST_P(ModelSumsTest, PhasePointsAreTheScalarOnes)
{
    const SimdLevel level = GetParam();
    // Only the first sinePhases.count points are compared. The 24-float buffers below therefore
    // assume that count is at most 24.
    const int count = sinePhases.count;
    for (const float scale : operands)
        for (const float gain : operands)
            for (const float centre : {0.1177f, -0.3f, 0.0f, -0.0f, 1e-40f, inf, nan})
            {
                SCOPED_TRACE(testing::Message() << "scale " << scale << ", gain " << gain << ", centre " << centre);
                float expected[24], got[24];
                // The same points are computed twice: once with the three-argument overload, which
                // has no gain, and once, below, with the gain overload. A lane fault in either
                // form shows separately.
                phasePoints(scale, centre, expected, SimdLevel::scalar);
                phasePoints(scale, centre, got, level);
                for (int i = 0; i < count; ++i)
                    ASSERT_TRUE(test::sameValueBits(got[i], expected[i])) << "point " << i;
                phasePoints(scale, gain, centre, expected, SimdLevel::scalar);
                phasePoints(scale, gain, centre, got, level);
                for (int i = 0; i < count; ++i)
                    ASSERT_TRUE(test::sameValueBits(got[i], expected[i])) << "point " << i << " with the gain";
            }
}

TEST_P(ModelSumsTest, ModelSamplesAreTheScalarOnes)
{
    const SimdLevel level = GetParam();
    for (unsigned seed = 1; seed <= 40; ++seed)
    {
        // Every fourth seed mixes extremes into the shaped input at a share of 0.1. The other
        // seeds give plain noise, where every rounding step shows.
        const std::vector<float> shaped = test::extremeSignal(24, seed, seed % 4 == 0 ? 0.1 : 0.0);
        std::vector<float> sine = test::extremeSignal(24, seed + 1000, 0.1);
        // Even seeds replace the noise sine with 0.2515 × sineTable24. Odd seeds keep the extreme
        // noise from seed + 1000.
        if (seed % 2 == 0) // the engine's own sines
            for (int k = 0; k < 24; ++k)
                sine[std::size_t(k)] = 0.2515f * sineTable24[std::size_t(k)];
        for (const float bias : operands)
            for (const float gain : operands)
            {
                SCOPED_TRACE(testing::Message() << "seed " << seed << ", bias " << bias << ", gain " << gain);
                float expected[24], got[24];
                // The two sides start from different sentinels (−1 and −2). If a level leaves
                // either accumulator unwritten, it fails the comparison instead of matching by
                // accident.
                double inExpected = -1.0, outExpected = -1.0, in = -2.0, out = -2.0;
                modelSamples(shaped.data(), bias, gain, sine.data(), expected, inExpected, outExpected,
                             SimdLevel::scalar);
                modelSamples(shaped.data(), bias, gain, sine.data(), got, in, out, level);
                for (int k = 0; k < 24; ++k)
                    ASSERT_TRUE(test::sameValueBits(got[k], expected[k])) << "sample " << k;
                ASSERT_TRUE(test::sameValueBits(in, inExpected));
                ASSERT_TRUE(test::sameValueBits(out, outExpected));
            }
    }
}

TEST_P(ModelSumsTest, DeviationSumIsTheScalarOne)
{
    const SimdLevel level = GetParam();
    // The buffer handed to deviationSum is 3·sinePhases.count + 24 floats long.
    const std::size_t size = std::size_t(3 * sinePhases.count + 24);
    for (unsigned seed = 1; seed <= 200; ++seed)
    {
        // Mostly ordinary points (the sums stay finite and show every term's rounding), some
        // runs with the extremes.
        std::vector<float> shaped = test::extremeSignal(size, seed, seed % 4 == 0 ? 0.05 : 0.0);
        for (float& y : shaped)
            y *= seed % 3 == 0 ? 1e-20f : 3.0f;
        for (const float centre : operands)
            EXPECT_TRUE(test::sameValueBits(deviationSum(shaped.data(), centre, level),
                                            deviationSum(shaped.data(), centre, SimdLevel::scalar)))
                << "seed " << seed << ", centre " << centre;
    }
}

TEST_P(ModelSumsTest, HarmonicSumsAreTheScalarOnes)
{
    const SimdLevel level = GetParam();
    for (unsigned seed = 1; seed <= 200; ++seed)
    {
        const std::vector<float> samples = test::extremeSignal(24, seed, seed % 4 == 0 ? 0.1 : 0.0);
        // harmonicSums writes 16 doubles, and all 16 are compared.
        double expected[16], got[16];
        harmonicSums(samples.data(), expected, SimdLevel::scalar);
        harmonicSums(samples.data(), got, level);
        for (int m = 0; m < 16; ++m)
            EXPECT_TRUE(test::sameValueBits(got[m], expected[m])) << "seed " << seed << ", sum " << m;
    }
}

TEST_P(ModelSumsTest, HarmonicWeightsAreTheScalarOnes)
{
    const SimdLevel level = GetParam();
    for (unsigned seed = 1; seed <= 200; ++seed)
    {
        const std::vector<float> shares = test::extremeSignal(8, seed, seed % 4 == 0 ? 0.1 : 0.0);
        // Responses take extremes on seeds ≡ 1 mod 4, while shares take them on seeds ≡ 0 mod 4.
        // Each array therefore meets extremes while the other stays ordinary.
        const std::vector<float> responses = test::extremeSignal(8 * modelBands, seed + 500, seed % 4 == 1 ? 0.05 : 0.0);
        float byHarmonic[8][modelBands];
        for (int h = 0; h < 8; ++h)
            for (int j = 0; j < modelBands; ++j)
                byHarmonic[h][j] = std::fabs(responses[std::size_t(h * modelBands + j)]);
        double expected[modelBands], got[modelBands];
        harmonicWeights(shares.data(), byHarmonic, expected, SimdLevel::scalar);
        harmonicWeights(shares.data(), byHarmonic, got, level);
        for (int j = 0; j < modelBands; ++j)
            EXPECT_TRUE(test::sameValueBits(got[j], expected[j])) << "seed " << seed << ", band " << j;
    }
}

// Only the levels that test::lanedLevels reports are instantiated, and each is named by
// test::levelName.
INSTANTIATE_TEST_SUITE_P(Levels, ModelSumsTest, testing::ValuesIn(test::lanedLevels()),
                         [](const testing::TestParamInfo<SimdLevel>& info) { return test::levelName(info.param); });
// Without lane levels (not x86) there is nothing to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ModelSumsTest);

} // namespace
} // namespace brindlow
