#include "CurveAnalysis.h"
#include "ShaperCurve.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

using namespace brindlow;

TEST (CurveAnalysis, SineTableIsHalfStepSampledInFloat)
{
    EXPECT_NEAR (sineTable24[0], 0.1305262f, 1e-7f);
    for (int j = 0; j < 24; ++j)
    {
        EXPECT_EQ (sineTable24[(std::size_t) j], ::sinf (((float) j + 0.5f) * 6.2831855f / 24.0f));
        // The float angle carries about 5e-7 of rounding.
        EXPECT_NEAR (sineTable24[(std::size_t) ((j + 12) % 24)], -sineTable24[(std::size_t) j], 1e-6f);
    }
}

TEST (CurveAnalysis, HarmonicTableHoldsCosinesThenSines)
{
    for (int a = 1; a <= 8; ++a)
        for (int j = 0; j < 24; ++j)
        {
            const double angle = (j + 0.5) * a * 2.0 * M_PI / 24.0;
            EXPECT_EQ (harmonicTable[(std::size_t) (a - 1)][(std::size_t) j], (float) std::cos (angle));
            EXPECT_EQ (harmonicTable[(std::size_t) (a - 1)][(std::size_t) (j + 24)], (float) std::sin (angle));
        }
    // First harmonic sine row is the float sine table to float precision.
    for (int j = 0; j < 24; ++j)
        EXPECT_NEAR (harmonicTable[0][(std::size_t) (j + 24)], sineTable24[(std::size_t) j], 1e-6f);
}

TEST (CurveAnalysis, DeviationEnergyMatchesTheCurveSampledInDouble)
{
    struct Case
    {
        int style;
        float amplitude;
        float bias;
    };
    const Case cases[] = { { 0, 0.1f, -0.2777f }, { 1, 0.5f, -0.2878f }, { 2, 1.0f, 0.0f }, { 3, 2.0f, -0.0193f },
                           { 4, 0.3f, 0.4177f } };
    for (const Case& c : cases)
    {
        const StyleRecord& r = styleTable[(std::size_t) c.style];
        double expected = 0.0;
        for (const double scale : { 0.25, 0.5, 1.0, 2.0 })
            for (int j = 0; j < 24; ++j)
            {
                const double x = r.polarity * scale * c.amplitude * std::sin ((j + 0.5) * 2.0 * M_PI / 24.0) + c.bias;
                const double d = shaperCurve (c.style, x) - shaperCurve (c.style, c.bias);
                expected += d * d;
            }
        EXPECT_NEAR (curveDeviationEnergy (r, c.amplitude, c.bias), expected, 1e-5 * expected) << c.style;
    }
    EXPECT_EQ (curveDeviationEnergy (styleTable[0], 0.0f, 0.3f), 0.0);
}

// Each deviation is taken in float and only squared in double; the sums were worked out from
// that sequence with every float operation correctly rounded. A difference taken in double
// moves the last bits wherever the curve crosses to the other side of the bias point's value.
TEST (CurveAnalysis, DeviationEnergyTakesTheDifferenceInFloat)
{
    struct Case
    {
        int style;
        float amplitude, bias;
        double energy;
    };
    const Case cases[] = { { 0, 0.7f, 0.3f, 0x1.413f1e2f31acfp+4 },
                           { 1, 0.5f, -0.2878f, 0x1.3d85f1b5b7fc9p+3 },
                           { 3, 1.5f, -0.2f, 0x1.397c1cbf6ea97p+4 },
                           { 4, 0.9f, 0.4177f, 0x1.25e11f9d06fb0p+4 } };
    for (const Case& c : cases)
        EXPECT_EQ (curveDeviationEnergy (styleTable[(std::size_t) c.style], c.amplitude, c.bias), c.energy) << c.style;
}

TEST (CurveAnalysis, SinePhasesHoldEverySineOnceAndEveryPhaseItsOwn)
{
    // The deviation energy and the loudness model shape each distinct sine once and read every
    // phase from its slot: a wrong slot or a value held twice would change their sums.
    ASSERT_GT (sinePhases.count, 0);
    ASSERT_LE (sinePhases.count, 24);
    for (int i = 0; i < sinePhases.count; ++i)
    {
        const int first = sinePhases.first[(std::size_t) i];
        EXPECT_EQ (sinePhases.slot[(std::size_t) first], i);
        EXPECT_EQ (std::bit_cast<std::uint32_t> (sinePhases.values[(std::size_t) i]),
                   std::bit_cast<std::uint32_t> (sineTable24[(std::size_t) first]));
        for (int k = 0; k < i; ++k)
            EXPECT_NE (sinePhases.values[(std::size_t) k], sinePhases.values[(std::size_t) i]) << k << " and " << i;
    }
    for (int j = 0; j < 24; ++j)
    {
        const int slot = sinePhases.slot[(std::size_t) j];
        ASSERT_GE (slot, 0);
        ASSERT_LT (slot, sinePhases.count);
        EXPECT_LE (sinePhases.first[(std::size_t) slot], j);
        EXPECT_EQ (std::bit_cast<std::uint32_t> (sinePhases.values[(std::size_t) slot]),
                   std::bit_cast<std::uint32_t> (sineTable24[(std::size_t) j]))
            << "phase " << j;
    }
}
