#pragma once

#include "SimdLevel.h"
#include "StyleTable.h"

#include <array>

namespace brindlow
{

// sinf((j + 0.5) * 2pi / 24) for j = 0..23, the angle formed in float.
extern const std::array<float, 24> sineTable24;

// Row a-1 (a = 1..8): entries 0..23 cos((j + 0.5) a 2pi / 24), entries 24..47 the sines;
// computed in double and stored as float.
extern const std::array<std::array<float, 48>, 8> harmonicTable;

// harmonicTable by phase: [j][a - 1] is harmonic a's cosine at phase j, [j][8 + a - 1] its sine,
// so that the sixteen sums over the phases take each phase in one pass across them.
extern const std::array<std::array<float, 16>, 24> harmonicColumns;

// The phases of sineTable24 by value (the float angles leave a few sines equal): `count`
// distinct values, `first[i]` the first phase of the i-th and `values[i]` its sine, `slot[j]`
// the value phase j holds. Points formed alike from equal sines are equal, so the curve is taken
// once for each value.
struct SinePhases
{
    int count = 0;
    std::array<int, 24> first {};
    std::array<float, 24> values {};
    std::array<int, 24> slot {};
};
extern const SinePhases sinePhases;

// The most points curveDeviationEnergy shapes beside its own in the same call.
inline constexpr int deviationAlsoMost = 8;

// The most points of the deviation energy's own (deviationPoints).
inline constexpr int deviationPointsMost = 1 + 4 * 24;

// curveDeviationEnergy in two steps, for a caller that shapes the points of several together:
// its own points into x (the bias, then each scale's distinct phases; returns their count), and
// the energy from the curve at them (shaped[0] at the bias).
// x must have room for deviationPointsMost; the points past the count may be overwritten.
int deviationPoints (const StyleRecord& style, float amplitude, float bias, float* x, SimdLevel level);
double deviationOfShaped (const float* shaped, SimdLevel level);

// How strongly the style bends a sine of the given amplitude around the bias: the squared
// deviation of the shaped sine from the shaped bias, summed over 24 phases at four scales. The
// same bits at every level (the curve's points through curveShapes).
// `shapedBias`, if given, receives the curve at the bias itself; the `alsoCount` points at
// `alsoX` are shaped with the others into `alsoShaped` (a caller's points, one call instead of two).
double curveDeviationEnergy (const StyleRecord& style, const float& amplitude, float bias,
                             SimdLevel level = SimdLevel::scalar, float* shapedBias = nullptr,
                             const float* alsoX = nullptr, int alsoCount = 0, float* alsoShaped = nullptr);

} // namespace brindlow
