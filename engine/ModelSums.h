#pragma once

#include "SimdLevel.h"

namespace brindlow
{

// The loudness model's sums over the reference sine's 24 phases (CurveAnalysis.h), at a level:
// the AVX2 level in lanes (ModelSumsAvx2.cpp), the others in plain loops. Every sum adds its terms
// one after the other in the same order at every level, each term formed by the same operations,
// so every level gives the same bits; the lanes only form the terms side by side.

// The curve's points at the sine's distinct phases: x[i] = scale · (gain · value[i]) + centre, or
// scale · value[i] + centre without a gain, for i < sinePhases.count (value from sinePhases). x
// must have room for 24; past the count it may be overwritten.
void phasePoints (float scale, float centre, float* x, SimdLevel level) noexcept;
void phasePoints (float scale, float gain, float centre, float* x, SimdLevel level) noexcept;

// One model entry from its shaped points: samples[j] = (shaped[slot[j]] - shapedBias) · postGain
// for the phases j (slot from sinePhases; shaped holds sinePhases.count values and is readable up
// to 24), sumIn = Σ double(sine[j])² and sumOut = Σ double(samples[j])², each from 0 in phase order.
void modelSamples (const float* shaped, float shapedBias, float postGain, const float sine[24], float samples[24],
                   double& sumIn, double& sumOut, SimdLevel level) noexcept;

// Σ over four scales and then the phases j, from 0 in that order, of double(shaped[scale · count +
// slot[j]] - centre)² (count = sinePhases.count; shaped readable up to 3 · count + 24).
double deviationSum (const float* shaped, float centre, SimdLevel level) noexcept;

// sums[m] = Σ_k double(samples[k] · harmonicColumns[k][m]) for the sixteen harmonic sums (m < 16),
// each from 0 in phase order.
void harmonicSums (const float samples[24], double sums[16], SimdLevel level) noexcept;

// The bands of the engine's slow spectrum (BandAnalyzer::bandCount).
inline constexpr int modelBands = 20;

// weighted[j] = Σ_h double(shares[h]) · double(byHarmonic[h][j]) for the bands j, each from 0 in
// harmonic order.
void harmonicWeights (const float shares[8], const float (&byHarmonic)[8][modelBands], double weighted[modelBands],
                      SimdLevel level) noexcept;

} // namespace brindlow
