// The curve's powers and shapes in lanes against powf and StyleRecord::shape, bit for bit, at
// every lane level this processor runs. bench/curve_power_check covers every float input at the
// styles' exponents; these cases keep the parts that go wrong first in every build: the edges of
// the lanes' range, the points handed to powf, the run lengths around whole blocks.
#include "CurveAnalysis.h"
#include "CurvePower.h"
#include "SimdTesting.h"
#include "StyleTable.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace brindlow;

namespace
{
// Every exponent the curves raise to: each knee and its reciprocal.
std::vector<float> curveExponents()
{
    std::vector<float> exponents;
    for (const StyleRecord& style : styleTable)
        for (const float k : { style.curveKneePos, style.curveKneeNeg })
        {
            exponents.push_back (k);
            exponents.push_back (1.0f / k);
        }
    return exponents;
}

// Inputs of one kind; all of them through every exponent.
struct InputCase
{
    const char* name;
    std::vector<float> (*make) (unsigned seed);
};

std::vector<float> spreadOverEveryExponent (unsigned seed)
{
    // Random bit patterns of the non-negative floats: every binade, denormals, infinities, NaNs.
    std::mt19937 rng (seed);
    std::vector<float> v (20000);
    for (float& x : v)
        x = std::bit_cast<float> (static_cast<std::uint32_t> (rng()) & 0x7fffffffu);
    return v;
}

std::vector<float> whatTheCurveMeets (unsigned seed)
{
    // |x / ceiling| of operands up to 30 and such powers plus one, densest near 0 and 1.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> wide (0.0f, 30.0f), near (0.0f, 0.01f);
    std::vector<float> v (20000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = i % 4 == 0 ? 1.0f + near (rng) : (i % 4 == 1 ? near (rng) : wide (rng));
    return v;
}

std::vector<float> edgesOfTheLanes (unsigned)
{
    // Around the smallest normal float, the results' range (|log2 result| near 100), one, exact
    // powers of two, and what the lanes never take.
    std::vector<float> v { 0.0f, -0.0f, 1.0f, 2.0f, 4.0f, 0.5f, 0x1p-126f, 0x1p-127f, 0x1p-149f,
                           std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                           std::bit_cast<float> (0x7fc12345u), -1.0f, -0x1p-130f };
    for (const float centre : { 0x1p-126f, 1.0f, 0x1p-14f, 0x1p14f, 0x1p-30f, 0x1p30f, 0x1p-100f, 0x1p100f })
        for (int step = -40; step <= 40; ++step)
            v.push_back (std::bit_cast<float> (static_cast<std::uint32_t> (
                static_cast<std::int64_t> (std::bit_cast<std::uint32_t> (centre)) + step * 977)));
    return v;
}

const InputCase inputCases[] = {
    { "random bit patterns", &spreadOverEveryExponent },
    { "what the curve meets", &whatTheCurveMeets },
    { "edges of the lanes", &edgesOfTheLanes },
};

class CurvePowerTest : public ::testing::TestWithParam<SimdLevel>
{
};
} // namespace

TEST_P (CurvePowerTest, GivesThePowersOfPowfBitForBit)
{
    const SimdLevel level = GetParam();
    for (const InputCase& c : inputCases)
        for (const float y : curveExponents())
        {
            SCOPED_TRACE (testing::Message() << c.name << ", exponent " << y);
            const std::vector<float> x = c.make (std::bit_cast<std::uint32_t> (y));
            const std::vector<float> ys (x.size(), y);
            std::vector<float> got (x.size());
            curvePowers (x.data(), ys.data(), (int) x.size(), got.data(), level);
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (got[i]), std::bit_cast<std::uint32_t> (::powf (x[i], y)))
                    << "powf(" << x[i] << ", " << y << ")";
        }
}

TEST_P (CurvePowerTest, ShapesAsTheCurveDoesForEveryRunLength)
{
    // Operands across both knees, NaN, infinities and huge values among them; every run length
    // up to the batch, so that every remainder of the lanes occurs.
    const SimdLevel level = GetParam();
    const std::vector<float> noise = test::extremeSignal (curveShapeBatch * 4, 7, 0.05);
    for (int style = 0; style < styleCount; ++style)
        for (int n = 1; n <= curveShapeBatch; ++n)
        {
            SCOPED_TRACE (testing::Message() << "style " << style << ", " << n << " points");
            const StyleRecord& row = styleTable[(std::size_t) style];
            std::vector<float> x (noise.begin() + n, noise.begin() + 2 * n);
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] *= i % 3 == 0 ? 30.0f : 2.0f;
            std::vector<float> got ((std::size_t) n);
            curveShapes (row, x.data(), n, got.data(), level);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (got[(std::size_t) i]),
                           std::bit_cast<std::uint32_t> (row.shape (x[(std::size_t) i])))
                    << "shape(" << x[(std::size_t) i] << ")";
        }
}

TEST_P (CurvePowerTest, DeviationEnergyIsTheScalarOne)
{
    const SimdLevel level = GetParam();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int style = 0; style < styleCount; ++style)
        for (const float amplitude : { 0.0f, 0.05f, 0.7f, 4.0f, 60.0f })
            for (const float bias : { -0.9f, -0.2777f, 0.0f, 0.1177f, 0.6f, 1e-30f, nan })
            {
                const StyleRecord& row = styleTable[(std::size_t) style];
                EXPECT_TRUE (test::sameValueBits (curveDeviationEnergy (row, amplitude, bias, level),
                                                  curveDeviationEnergy (row, amplitude, bias)))
                    << "style " << style << ", amplitude " << amplitude << ", bias " << bias;
            }
}

TEST_P (CurvePowerTest, ShapesThePointsLeftToTheCurveInEveryLane)
{
    // Operands whose shape the lanes' own powers round the other way (found by running the
    // lanes without handing anything to powf): each style's, at every place of runs that the
    // lanes take in groups of sixteen, eight and four, among ordinary operands.
    const float leftToTheCurve[styleCount][2] = { { 0x1.5aec28p+1f, -0x1.fe21dp+0f },
                                                  { -0x1.2b57ep+1f, -0x1.d72c18p+0f },
                                                  { -0x1.97f582p+1f, 0x1.ed367p+1f },
                                                  { 0x1.90dfdp-1f, -0x1.271fe8p+0f },
                                                  { 0x1.082b2p+1f, 0x1.0849e8p+0f } };
    const SimdLevel level = GetParam();
    for (int style = 0; style < styleCount; ++style)
        for (const float left : leftToTheCurve[style])
            for (const int n : { 16, 24, 40, 97 })
                for (int at = 0; at < n; ++at)
                {
                    const StyleRecord& row = styleTable[(std::size_t) style];
                    std::vector<float> x ((std::size_t) n);
                    for (int i = 0; i < n; ++i)
                        x[(std::size_t) i] = i == at ? left : 0.37f * (float) (i % 7) - 1.1f;
                    std::vector<float> got ((std::size_t) n);
                    curveShapes (row, x.data(), n, got.data(), level);
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (got[(std::size_t) at]), std::bit_cast<std::uint32_t> (row.shape (left)))
                        << "style " << style << ", shape(" << left << ") at " << at << " of " << n;
                }
}

TEST_P (CurvePowerTest, DeviationEnergyShapesTheCallersPointsInTheSameCall)
{
    // The caller's points ride in the deviation energy's own call: each comes back as the curve
    // gives it, in its place, and the energy and the shaped bias are those of a call without
    // them, for every count up to the most that fit and beyond (shaped on their own).
    const SimdLevel level = GetParam();
    const std::vector<float> extra = test::extremeSignal (deviationAlsoMost + 3, 11, 0.2);
    for (int style = 0; style < styleCount; ++style)
        for (const float bias : { -0.2777f, 0.35f, std::numeric_limits<float>::quiet_NaN() })
            for (int count = 0; count <= deviationAlsoMost + 3; ++count)
            {
                SCOPED_TRACE (testing::Message() << "style " << style << ", bias " << bias << ", " << count << " points");
                const StyleRecord& row = styleTable[(std::size_t) style];
                std::vector<float> x ((std::size_t) count), y ((std::size_t) count + 1, -7.0f);
                for (int i = 0; i < count; ++i)
                    x[(std::size_t) i] = extra[(std::size_t) i] * (i % 2 == 0 ? 3.0f : 0.5f) + bias;
                float shapedBias = 0.0f, shapedAlone = 0.0f;
                const double energy = curveDeviationEnergy (row, 0.6f, bias, level, &shapedBias, x.data(), count, y.data());
                EXPECT_TRUE (test::sameValueBits (energy, curveDeviationEnergy (row, 0.6f, bias, level, &shapedAlone)));
                EXPECT_TRUE (test::sameValueBits (shapedBias, shapedAlone));
                for (int i = 0; i < count; ++i)
                    EXPECT_TRUE (test::sameValueBits (y[(std::size_t) i], row.shape (x[(std::size_t) i])))
                        << "shape(" << x[(std::size_t) i] << ") at " << i;
                EXPECT_EQ (y[(std::size_t) count], -7.0f) << "nothing written past the points";
            }
}

INSTANTIATE_TEST_SUITE_P (Levels, CurvePowerTest, ::testing::ValuesIn (test::lanedLevels()),
                          [] (const ::testing::TestParamInfo<SimdLevel>& info) { return test::levelName (info.param); });
// Without lane levels (not x86) there is nothing to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (CurvePowerTest);
