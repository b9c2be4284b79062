#pragma once

#include "SimdLevel.h"
#include "StyleTable.h"

namespace brindlow
{

// The most points a caller gathers for one call of curveShapes.
inline constexpr int curveShapeBatch = 128;

// out[i] = style.shape(x[i]) for i < n, bit for bit at every level: the scalar level calls shape
// itself; the lane levels take the points two or four at a time in double lanes, the float steps
// rounded to float and the powers as curvePowers takes them (CurvePowerLanes.h), and hand the
// points whose powers they leave to powf to shape itself.
void curveShapes (const StyleRecord& style, const float* x, int n, float* out, SimdLevel level) noexcept;

// out[i] = powf(x[i], y[i]) for i < n, at a level: the scalar level calls powf; the lane levels
// compute the power in double lanes and round it to float, and hand every point whose result
// lies close to a float rounding boundary (or that is out of their range) to powf. Bit for bit
// equal to powf for every float x at the exponents the styles use (the knees and their
// reciprocals), checked over all of them by bench/curve_power_check.
void curvePowers (const float* x, const float* y, int n, float* out, SimdLevel level) noexcept;

} // namespace brindlow
