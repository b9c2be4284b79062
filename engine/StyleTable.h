#pragma once

#include <array>
#include <cstdint>

namespace brindlow
{

// One style's complete definition: drive curve, filters around the shaper, the asymmetric
// soft-clipping curve, bias, sag followers and polarity. The layout (35 four-byte fields in
// this order) is fixed; the four filter-type fields hold BiquadType codes.
struct StyleRecord
{
    float driveBaseDb;
    float driveRangeDb;
    float driveExponent;
    float inputHighPassHz;
    float inputHighPassQ;
    std::int32_t preFilterType;
    float preFilterHz;
    float preFilterQ;
    float preFilterGainDb;
    float curveCeilingPos;
    float curveCeilingNeg;
    float curveKneePos;
    float curveKneeNeg;
    float biasOffset;
    float excessWeight;
    float sagLevel;
    float excessAttackSeconds;
    float excessReleaseSeconds;
    float magnitudeWeight;
    float magnitudeAttackSeconds;
    float magnitudeReleaseSeconds;
    std::int32_t postFilterType;
    float postFilterHz;
    float postFilterQ;
    float postFilterGainDb;
    std::int32_t lowShelfType;
    float lowShelfHz;
    float lowShelfQ;
    float lowShelfGainDb;
    std::int32_t highShelfType;
    float highShelfHz;
    float highShelfQ;
    float highShelfGainDb;
    float lowPassHz;
    float polarity;

    // The style's curve evaluated entirely in float (the automatic gain's analysis uses it).
    float shape (float x) const;
};

static_assert (sizeof (StyleRecord) == 35 * 4, "StyleRecord is 35 packed four-byte fields");

inline constexpr int styleCount = 5;

extern const std::array<StyleRecord, styleCount> styleTable;

// Every reader clamps the style index before indexing the table.
constexpr int clampStyle (int style) noexcept
{
    return style < 0 ? 0 : (style > styleCount - 1 ? styleCount - 1 : style);
}

inline const StyleRecord& styleRecord (int style) noexcept
{
    return styleTable[(std::size_t) clampStyle (style)];
}

} // namespace brindlow
