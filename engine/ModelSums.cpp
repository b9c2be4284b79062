/*
 * Sends each of the loudness model's sums to its AVX2 kernel when the build defines
 * BRINDLOW_AVX2_KERNEL and takesAvx2 accepts the level, and otherwise computes it in plain loops.
 * Both paths read the same tables from CurveAnalysis.h. sinePhases gives the distinct phase
 * values, their count and, for each of the 24 phases, the slot of its distinct value.
 * harmonicColumns gives each phase's sixteen harmonic factors. The loops here form every term with
 * the kernels' operations and add the terms in the kernels' order, so the level never changes the
 * result.
 */
#include "ModelSums.h"

#include "CurveAnalysis.h"

namespace brindlow
{

// Out of line in ModelSumsAvx2.cpp.
void phasePointsAvx2 (float scale, float centre, float* x) noexcept;
void phasePointsAvx2 (float scale, float gain, float centre, float* x) noexcept;
void modelSamplesAvx2 (const float* shaped, float shapedBias, float postGain, const float sine[24], float samples[24],
                       double& sumIn, double& sumOut) noexcept;
double deviationSumAvx2 (const float* shaped, float centre) noexcept;
void harmonicSumsAvx2 (const float samples[24], double sums[16]) noexcept;
void harmonicWeightsAvx2 (const float shares[8], const float (&byHarmonic)[8][modelBands],
                          double weighted[modelBands]) noexcept;

// Without AVX2 only the first sinePhases.count points are written. The kernel writes all 24 from
// the values table, which is why the header allows the slots past the count to be overwritten.
void phasePoints (float scale, float centre, float* x, SimdLevel level) noexcept
{
#if defined(BRINDLOW_AVX2_KERNEL)
    if (takesAvx2 (level))
        return phasePointsAvx2 (scale, centre, x);
#endif
    for (int i = 0; i < sinePhases.count; ++i)
        x[i] = scale * sinePhases.values[(std::size_t) i] + centre;
}

// gain multiplies the table value before scale does, as the kernel's mul(s, mul(g, v)) does.
// Folding scale · gain first could round differently and change the bits.
void phasePoints (float scale, float gain, float centre, float* x, SimdLevel level) noexcept
{
#if defined(BRINDLOW_AVX2_KERNEL)
    if (takesAvx2 (level))
        return phasePointsAvx2 (scale, gain, centre, x);
#endif
    for (int i = 0; i < sinePhases.count; ++i)
        x[i] = scale * (gain * sinePhases.values[(std::size_t) i]) + centre;
}

void modelSamples (const float* shaped, float shapedBias, float postGain, const float sine[24], float samples[24],
                   double& sumIn, double& sumOut, SimdLevel level) noexcept
{
#if defined(BRINDLOW_AVX2_KERNEL)
    if (takesAvx2 (level))
        return modelSamplesAvx2 (shaped, shapedBias, postGain, sine, samples, sumIn, sumOut);
#endif
    // One value per distinct phase. The phase loop below spreads these values out through slot, so
    // a value shared by several phases is computed only once.
    float distinct[24];
    for (int u = 0; u < sinePhases.count; ++u)
        distinct[u] = (shaped[u] - shapedBias) * postGain;
    double in = 0.0;
    double out = 0.0;
    for (int k = 0; k < 24; ++k)
    {
        const float y = distinct[sinePhases.slot[(std::size_t) k]];
        samples[k] = y;
        in += (double) sine[k] * (double) sine[k];
        out += (double) y * (double) y;
    }
    sumIn = in;
    sumOut = out;
}

double deviationSum (const float* shaped, float centre, SimdLevel level) noexcept
{
#if defined(BRINDLOW_AVX2_KERNEL)
    if (takesAvx2 (level))
        return deviationSumAvx2 (shaped, centre);
#endif
    // Each distinct point's square, then the sum over every phase in order.
    const int count = sinePhases.count;
    // Room for four scales of 24. Only the first 4 · count entries are filled, and slot picks each
    // phase's square within its scale's block.
    double squares[4 * 24];
    for (int i = 0; i < 4 * count; ++i)
    {
        const double diff = (double) (shaped[i] - centre);
        squares[i] = diff * diff;
    }
    double sum = 0.0;
    for (int scale = 0; scale < 4; ++scale)
    {
        const double* square = squares + scale * count;
        for (int j = 0; j < 24; ++j)
            sum += square[sinePhases.slot[(std::size_t) j]];
    }
    return sum;
}

void harmonicSums (const float samples[24], double sums[16], SimdLevel level) noexcept
{
#if defined(BRINDLOW_AVX2_KERNEL)
    if (takesAvx2 (level))
        return harmonicSumsAvx2 (samples, sums);
#endif
    // The sixteen sums advance together point by point, each still in point order: independent
    // chains instead of one after the other, read from the table by phase so that a point's
    // sixteen products lie side by side.
    double s[16] = {};
    // Adding s[m] for every m at each point keeps the sixteen additions independent of one
    // another, while each sum still follows phase order.
    for (int k = 0; k < 24; ++k)
    {
        const float y = samples[k];
        const auto& column = harmonicColumns[(std::size_t) k];
        for (int m = 0; m < 16; ++m)
            s[m] += (double) (y * column[(std::size_t) m]);
    }
    for (int m = 0; m < 16; ++m)
        sums[m] = s[m];
}

void harmonicWeights (const float shares[8], const float (&byHarmonic)[8][modelBands], double weighted[modelBands],
                      SimdLevel level) noexcept
{
#if defined(BRINDLOW_AVX2_KERNEL)
    if (takesAvx2 (level))
        return harmonicWeightsAvx2 (shares, byHarmonic, weighted);
#endif
    for (int j = 0; j < modelBands; ++j)
    {
        double w = 0.0;
        for (int h = 0; h < 8; ++h)
            w += (double) shares[h] * (double) byHarmonic[h][j];
        weighted[j] = w;
    }
}

} // namespace brindlow
