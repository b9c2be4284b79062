#include "ShaperCurve.h"
#include "StyleTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

using namespace brindlow;

namespace
{
enum Style
{
    Tape,
    Tube,
    Transformer,
    Triode,
    Pentode
};
} // namespace

TEST (StyleTable, RecordIsThirtyFiveFourByteFieldsWithIntegerFilterTypes)
{
    static_assert (offsetof (StyleRecord, preFilterType) == 5 * 4);
    static_assert (offsetof (StyleRecord, postFilterType) == 21 * 4);
    static_assert (offsetof (StyleRecord, lowShelfType) == 25 * 4);
    static_assert (offsetof (StyleRecord, highShelfType) == 29 * 4);
    static_assert (offsetof (StyleRecord, polarity) == 34 * 4);

    // The type fields are integers in memory, not floats that happen to hold the code.
    std::int32_t raw = 0;
    std::memcpy (&raw, reinterpret_cast<const char*> (&styleTable[Tape]) + 5 * 4, 4);
    EXPECT_EQ (raw, 5);

    const int expectedTypes[5][4] = { { 5, 5, 4, 5 }, { 3, 5, 4, 5 }, { 4, 4, 4, 5 }, { 3, 5, 4, 5 }, { 3, 3, 4, 5 } };
    for (int s = 0; s < 5; ++s)
    {
        const StyleRecord& r = styleTable[(std::size_t) s];
        EXPECT_EQ (r.preFilterType, expectedTypes[s][0]) << s;
        EXPECT_EQ (r.postFilterType, expectedTypes[s][1]) << s;
        EXPECT_EQ (r.lowShelfType, expectedTypes[s][2]) << s;
        EXPECT_EQ (r.highShelfType, expectedTypes[s][3]) << s;
    }
}

TEST (StyleTable, StoredValuesOfEachStyle)
{
    struct Row
    {
        int style;
        float curveCeilingPos, curveCeilingNeg, curveKneePos, curveKneeNeg, biasOffset, sagLevel, magnitudeWeight,
            lowPassHz, polarity;
    };
    const Row rows[] = {
        { Tape, 1.0049f, 0.7756f, 7.1615f, 5.611f, -0.2777f, 0.7949f, 0.3799f, 0.0f, 1.0f },
        { Tube, 0.2394f, 0.9664f, 7.7567f, 7.9909f, -0.2878f, 0.1009f, 0.2051f, 0.0f, -1.0f },
        { Transformer, 0.6315f, 0.9747f, 7.6852f, 7.6795f, -0.2522f, 0.9982f, -0.177f, 26000.0f, 1.0f },
        { Triode, 0.2761f, 0.8602f, 3.1508f, 6.9997f, -0.0193f, 0.2518f, -0.2475f, 0.0f, -1.0f },
        { Pentode, 0.7799f, 0.59f, 4.533f, 6.8719f, 0.1177f, 0.689f, 0.2218f, 0.0f, -1.0f },
    };
    for (const Row& row : rows)
    {
        const StyleRecord& r = styleTable[(std::size_t) row.style];
        EXPECT_EQ (r.curveCeilingPos, row.curveCeilingPos) << row.style;
        EXPECT_EQ (r.curveCeilingNeg, row.curveCeilingNeg) << row.style;
        EXPECT_EQ (r.curveKneePos, row.curveKneePos) << row.style;
        EXPECT_EQ (r.curveKneeNeg, row.curveKneeNeg) << row.style;
        EXPECT_EQ (r.biasOffset, row.biasOffset) << row.style;
        EXPECT_EQ (r.sagLevel, row.sagLevel) << row.style;
        EXPECT_EQ (r.magnitudeWeight, row.magnitudeWeight) << row.style;
        EXPECT_EQ (r.lowPassHz, row.lowPassHz) << row.style;
        EXPECT_EQ (r.polarity, row.polarity) << row.style;
        // Shared fixed shelves.
        EXPECT_EQ (r.lowShelfHz, 180.0f);
        EXPECT_EQ (r.lowShelfGainDb, -2.4f);
        EXPECT_EQ (r.highShelfHz, 3600.0f);
        EXPECT_EQ (r.highShelfGainDb, 3.8f);
    }
}

// The drive fields reproduce the drive figures the channel configuration quotes for every style
// (drive 3 and drive 10 with punish 10), which catches a mistyped drive constant.
TEST (StyleTable, DriveFieldsGiveTheQuotedDriveFigures)
{
    const double atDefault[5] = { 8.4669, 8.1608, 8.427, 7.4214, 9.1749 };
    const double atFull[5] = { 51.6549, 47.5405, 50.0491, 42.4361, 52.8724 };
    for (int s = 0; s < 5; ++s)
    {
        const StyleRecord& r = styleTable[(std::size_t) s];
        const float defaultDb = ::powf (3.0f * 0.1f, r.driveExponent) * r.driveRangeDb + r.driveBaseDb;
        const float fullDb = ::powf (10.0f * 0.1f, r.driveExponent) * r.driveRangeDb + r.driveBaseDb + 20.0f;
        EXPECT_NEAR (defaultDb, atDefault[s], 1e-4) << s;
        EXPECT_NEAR (fullDb, atFull[s], 1e-4) << s;
    }
}

TEST (StyleTable, ReadersClampTheStyleIndex)
{
    EXPECT_EQ (&styleRecord (-1), &styleTable[Tape]);
    EXPECT_EQ (&styleRecord (-1000), &styleTable[Tape]);
    EXPECT_EQ (&styleRecord (5), &styleTable[Pentode]);
    EXPECT_EQ (&styleRecord (3), &styleTable[Triode]);
    EXPECT_EQ (shaperCurve (-7, 0.5), shaperCurve (Tape, 0.5));
    EXPECT_EQ (shaperCurve (9, 0.5), shaperCurve (Pentode, 0.5));
}

TEST (ShaperCurve, ShapeOfEachSideAndItsLimits)
{
    EXPECT_NEAR (shaperCurve (Tape, 1.0), 0.90995, 1e-5);
    EXPECT_NEAR (shaperCurve (Tape, -1.0), -0.74640, 1e-5);
    EXPECT_EQ (shaperCurve (Tape, 0.0), 0.0);
    EXPECT_EQ (shaperCurveSlope (Tape, 0.0), 1.0);

    for (int s = 0; s < 5; ++s)
    {
        const StyleRecord& r = styleTable[(std::size_t) s];
        // Within float precision of the ceilings at +-48.
        EXPECT_NEAR (shaperCurve (s, 48.0), r.curveCeilingPos, 1e-6 * r.curveCeilingPos) << s;
        EXPECT_NEAR (shaperCurve (s, -48.0), -r.curveCeilingNeg, 1e-6 * r.curveCeilingNeg) << s;
        // Slope 1 at the origin, matching the numerical derivative elsewhere.
        for (const double x : { -3.0, -0.6, -0.01, 0.01, 0.2, 0.7, 2.5 })
        {
            const double step = 1e-6;
            const double numeric = (shaperCurve (s, x + step) - shaperCurve (s, x - step)) / (2 * step);
            EXPECT_NEAR (shaperCurveSlope (s, x), numeric, 1e-7) << s << " at " << x;
        }
    }
}

TEST (ShaperCurve, FloatShapeFollowsTheDoubleCurve)
{
    for (int s = 0; s < 5; ++s)
        for (float x = -6.0f; x <= 6.0f; x += 0.0625f)
            EXPECT_NEAR (styleTable[(std::size_t) s].shape (x), shaperCurve (s, (double) x), 2e-6) << s << " at " << x;
}
