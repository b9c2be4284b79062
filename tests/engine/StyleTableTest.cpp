/*
 * Checks the compiled-in table of per-style records and the shaping curves built from it. Each
 * record is read by its raw layout of 35 four-byte words: the four filter type words are integers
 * and every other word is a float, compared with the decimals listed here. Further tests work the
 * drive formula through the stored fields, show that styleRecord and shaperCurve clamp an
 * out-of-range style, and test the double curve and its slope against the ceilings and a numerical
 * derivative. The float member shape is tested against the double curve and against exact bit
 * patterns. The tests share no state; each one reads the global styleTable.
 */
#include "ShaperCurve.h"
#include "StyleTable.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

using namespace brindlow;

namespace
{
// The unscoped enumerators convert to 0 through 4, the indices these tests pass to styleTable and
// to the readers, in the order of the records.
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
    // Each offset is the field's word index times four, so a field that is added, dropped or moved
    // stops the build. Polarity is word 34, the last of 35.
    static_assert (offsetof (StyleRecord, preFilterType) == 5 * 4);
    static_assert (offsetof (StyleRecord, postFilterType) == 21 * 4);
    static_assert (offsetof (StyleRecord, lowShelfType) == 25 * 4);
    static_assert (offsetof (StyleRecord, highShelfType) == 29 * 4);
    static_assert (offsetof (StyleRecord, polarity) == 34 * 4);

    // The type fields are integers in memory, not floats that happen to hold the code.
    std::int32_t raw = 0;
    // The bytes are copied into an int32 rather than read through a float. If Tape's word 5 held
    // the float 5.0f, its bits would not equal the integer 5.
    std::memcpy (&raw, reinterpret_cast<const char*> (&styleTable[Tape]) + 5 * 4, 4);
    EXPECT_EQ (raw, 5);

    // Rows are in style order and columns are pre, post, low shelf and high shelf. These are the
    // same values that the next test lists at words 5, 21, 25 and 29.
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
    // Every field of every record, read as the four-byte word at its place in the record: the
    // filter types as integers, all else as floats (each decimal converts to the stored float).
    struct Field
    {
        // The word position of the field within the record, so the byte offset is 4 × index.
        int index;
        const char* name;
        double value[5]; // Tape, Tube, Transformer, Triode, Pentode
    };
    const Field fields[] = {
        { 0, "driveBaseDb", { -2.9241, -2.9095, -1.4999, 0.9231, -0.2806 } },
        { 1, "driveRangeDb", { 34.579, 30.45, 31.549, 21.513, 33.153 } },
        { 2, "driveExponent", { 0.9223, 0.8404, 0.9604, 0.9943, 1.042 } },
        { 3, "inputHighPassHz", { 24.622, 21.972, 22.546, 26.242, 38.511 } },
        { 4, "inputHighPassQ", { 0.77577, 0.72381, 0.89187, 0.65734, 0.69201 } },
        { 5, "preFilterType", { 5, 3, 4, 3, 3 } },
        { 6, "preFilterHz", { 3500, 1000, 140, 110, 1000 } },
        { 7, "preFilterQ", { 0.6, 0.7, 0.6, 0.7, 0.7 } },
        { 8, "preFilterGainDb", { 5, 0, 6, 1, 0 } },
        { 9, "curveCeilingPos", { 1.0049, 0.2394, 0.6315, 0.2761, 0.7799 } },
        { 10, "curveCeilingNeg", { 0.7756, 0.9664, 0.9747, 0.8602, 0.59 } },
        { 11, "curveKneePos", { 7.1615, 7.7567, 7.6852, 3.1508, 4.533 } },
        { 12, "curveKneeNeg", { 5.611, 7.9909, 7.6795, 6.9997, 6.8719 } },
        { 13, "biasOffset", { -0.2777, -0.2878, -0.2522, -0.0193, 0.1177 } },
        { 14, "excessWeight", { 0.0511, 0.9589, 0.1947, 0.7432, 0.8723 } },
        { 15, "sagLevel", { 0.7949, 0.1009, 0.9982, 0.2518, 0.689 } },
        { 16, "excessAttackSeconds", { 0.0043, 0.0055, 0.0087, 0.0038, 0.0003 } },
        { 17, "excessReleaseSeconds", { 0.047, 0.0435, 0.075, 0.1377, 0.0089 } },
        { 18, "magnitudeWeight", { 0.3799, 0.2051, -0.177, -0.2475, 0.2218 } },
        { 19, "magnitudeAttackSeconds", { 0.6025, 0.3546, 0.9379, 0.4335, 0.06 } },
        { 20, "magnitudeReleaseSeconds", { 2.3818, 0.9674, 1.3565, 0.9367, 1.1302 } },
        { 21, "postFilterType", { 5, 5, 4, 5, 3 } },
        { 22, "postFilterHz", { 3500, 13000, 140, 11000, 2000 } },
        { 23, "postFilterQ", { 0.6, 0.6, 0.6, 0.6, 0.5 } },
        { 24, "postFilterGainDb", { -4, 6.5, -6, 4.5, -1.5 } },
        { 25, "lowShelfType", { 4, 4, 4, 4, 4 } },
        { 26, "lowShelfHz", { 180, 180, 180, 180, 180 } },
        { 27, "lowShelfQ", { 0.71, 0.71, 0.71, 0.71, 0.71 } },
        { 28, "lowShelfGainDb", { -2.4, -2.4, -2.4, -2.4, -2.4 } },
        { 29, "highShelfType", { 5, 5, 5, 5, 5 } },
        { 30, "highShelfHz", { 3600, 3600, 3600, 3600, 3600 } },
        { 31, "highShelfQ", { 0.74, 0.74, 0.74, 0.74, 0.74 } },
        { 32, "highShelfGainDb", { 3.8, 3.8, 3.8, 3.8, 3.8 } },
        { 33, "lowPassHz", { 0, 0, 26000, 0, 0 } },
        { 34, "polarity", { 1, -1, 1, -1, -1 } },
    };
    // Thirty-five rows, one per word, so that no field of the record goes unchecked.
    static_assert (std::size (fields) == 35);
    for (const Field& f : fields)
        for (int s = 0; s < 5; ++s)
        {
            const char* word = reinterpret_cast<const char*> (&styleTable[(std::size_t) s]) + 4 * f.index;
            // These four indices are the integer type words whose offsets the first test fixes.
            if (f.index == 5 || f.index == 21 || f.index == 25 || f.index == 29)
            {
                std::int32_t stored = 0;
                std::memcpy (&stored, word, 4);
                // The codes are small whole numbers, so the cast from double is exact.
                EXPECT_EQ (stored, (std::int32_t) f.value[s]) << f.name << " of style " << s;
            }
            else
            {
                float stored = 0.0f;
                std::memcpy (&stored, word, 4);
                // The comparison is exact: the decimal is rounded to float once and must give the
                // stored bits.
                EXPECT_EQ (stored, (float) f.value[s]) << f.name << " of style " << s;
            }
        }
}

// The drive curve at the default drive 3 and at drive 10 with punish 10: a mistyped drive
// constant moves these figures even where it rounds to a plausible value.
TEST (StyleTable, DriveFieldsGiveEachStylesDriveAtDefaultAndFull)
{
    const double atDefault[5] = { 8.4669, 8.1608, 8.427, 7.4214, 9.1749 };
    const double atFull[5] = { 51.6549, 47.5405, 50.0491, 42.4361, 52.8724 };
    for (int s = 0; s < 5; ++s)
    {
        const StyleRecord& r = styleTable[(std::size_t) s];
        // Drive in dB is (drive·0.1)^exponent · range + base. For Tape at drive 3: 0.3^0.9223 ≈
        // 0.32942, then × 34.579 ≈ 11.391, then − 2.9241 ≈ 8.4669.
        const float defaultDb = ::powf (3.0f * 0.1f, r.driveExponent) * r.driveRangeDb + r.driveBaseDb;
        // At drive 10 the power term is 1, so this is range + base + 20. For Tape: 34.579 − 2.9241
        // + 20 = 51.6549.
        const float fullDb = ::powf (10.0f * 0.1f, r.driveExponent) * r.driveRangeDb + r.driveBaseDb + 20.0f;
        EXPECT_NEAR (defaultDb, atDefault[s], 1e-4) << s;
        EXPECT_NEAR (fullDb, atFull[s], 1e-4) << s;
    }
}

// Addresses are compared, so the reader must return a reference into styleTable itself. Indices
// below 0 give Tape, indices above 4 give Pentode, and 3 passes unchanged.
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
    // The curve passes through the origin exactly, and its slope there is exactly 1.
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
            // A central difference with a step of 1e-6. The origin itself is checked exactly
            // above.
            const double numeric = (shaperCurve (s, x + step) - shaperCurve (s, x - step)) / (2 * step);
            EXPECT_NEAR (shaperCurveSlope (s, x), numeric, 1e-7) << s << " at " << x;
        }
    }
}

TEST (ShaperCurve, FloatShapeFollowsTheDoubleCurve)
{
    // The step 0.0625 is exact in float, so x runs through 193 exact points from −6 to 6 without
    // drift.
    for (int s = 0; s < 5; ++s)
        for (float x = -6.0f; x <= 6.0f; x += 0.0625f)
            EXPECT_NEAR (styleTable[(std::size_t) s].shape (x), shaperCurve (s, (double) x), 2e-6) << s << " at " << x;
}

// The float curve rounds at every step (x/a, the power, the sum, 1/k, the second power, the
// quotient, the product). These bit patterns were worked out from that sequence with every
// operation correctly rounded to float; a version that keeps any intermediate in double lands
// one or two units away.
TEST (ShaperCurve, FloatShapeRoundsWhereTheFloatFormulaDoes)
{
    struct Case
    {
        int style;
        std::uint32_t x, y; // float bit patterns
    };
    const Case cases[] = {
        { Tape, 0x40266666, 0x3f809b7d },        { Tape, 0xc00cccd2, 0xbf4673ae },
        { Tube, 0x3f4f5c29, 0x3e7524a3 },        { Tube, 0xbfa7af29, 0xbf74cd73 },
        { Transformer, 0x40266666, 0x3f21a9e1 }, { Transformer, 0xbfa7ae14, 0xbf7659b7 },
        { Triode, 0x3f4f5eaf, 0x3e8be2aa },      { Triode, 0xc03999ba, 0xbf5c3472 },
        { Pentode, 0x3f9d70a4, 0x3f427727 },     { Pentode, 0xc039999f, 0xbf170a23 },
    };
    for (const Case& c : cases)
    {
        // bit_cast compares whole bit patterns, so the test catches a difference of even one unit
        // in the last place.
        const float x = std::bit_cast<float> (c.x);
        EXPECT_EQ (std::bit_cast<std::uint32_t> (styleTable[(std::size_t) c.style].shape (x)), c.y)
            << c.style << " at " << x;
    }
}
