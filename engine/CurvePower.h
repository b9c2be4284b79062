#pragma once

#include "SimdLevel.h"
#include "StyleTable.h"

namespace brindlow
{

// The most points a caller gathers for one call of curveShapes.
inline constexpr int curveShapeBatch = 128;

// out[i] = style.shape(x[i]) for i < n, bit for bit at every level: the AVX2 level takes the
// points four at a time in double lanes, the float steps rounded to float and the powers as
// curvePowers takes them (CurvePowerLanes.h), and hands the points whose powers it leaves to
// powf to shape itself; the other levels call shape.
void curveShapes (const StyleRecord& style, const float* x, int n, float* out, SimdLevel level) noexcept;

// out[i] = powf(x[i], y[i]) for i < n, at a level: the AVX2 level computes the power in four
// double lanes and rounds it to float, and hands every point whose result lies close to a float
// rounding boundary (or that is out of its range) to powf; the other levels call powf. Bit for bit
// equal to powf for every float x at the exponents the styles use (the knees and their
// reciprocals), checked over all of them by bench/curve_power_check.
void curvePowers (const float* x, const float* y, int n, float* out, SimdLevel level) noexcept;

} // namespace brindlow
