// The loudness model's sums (ModelSums.h) with their terms formed in AVX2 lanes. Compiled with
// -mavx2 -mno-fma, as the kernel's lanes are; runs only where the processor has AVX2.

#include "ModelSums.h"

#include "CurveAnalysis.h"

#if BRINDLOW_X86 && defined(BRINDLOW_AVX2_KERNEL)

#if defined(__FMA__)
#error "the model's sums must be compiled without fused multiply-adds"
#endif

#include <immintrin.h>

namespace brindlow
{

namespace
{
// Where each phase's value lies among the distinct values (sinePhases.slot), for eight phases at
// a time: the lane within a vector of eight and which of the three vectors.
struct PhaseSpread
{
    // For each vector v, each lane's index within a vector of eight: slot modulo 8.
    __m256i lane[3];
    __m256 second[3]; // from the second vector (values 8 to 15)
    __m256 third[3];  // from the third (16 to 23)

    // Reads slot in three loads of eight, so slot must hold 24 entries. The vector holding a value
    // is slot shifted right by three, turned into an all-ones lane mask. For example, a slot of 13
    // gives lane 5 of vector 1.
    PhaseSpread() noexcept
    {
        const int* slot = &sinePhases.slot[0];
        for (int v = 0; v < 3; ++v)
        {
            const __m256i s = _mm256_loadu_si256 ((const __m256i*) (slot + 8 * v));
            const __m256i which = _mm256_srli_epi32 (s, 3);
            lane[v] = _mm256_and_si256 (s, _mm256_set1_epi32 (7));
            second[v] = _mm256_castsi256_ps (_mm256_cmpeq_epi32 (which, _mm256_set1_epi32 (1)));
            third[v] = _mm256_castsi256_ps (_mm256_cmpeq_epi32 (which, _mm256_set1_epi32 (2)));
        }
    }

    // Phases 8v to 8v + 7 of the distinct values d[0..2] (24 floats, those past the count unused).
    __m256 phases (const __m256 (&d)[3], int v) const noexcept
    {
        // Permutes all three source vectors by the same lane indices, then blends in the second
        // and third vectors where their masks are set. A lane with neither mask keeps d[0]'s pick.
        __m256 r = _mm256_permutevar8x32_ps (d[0], lane[v]);
        r = _mm256_blendv_ps (r, _mm256_permutevar8x32_ps (d[1], lane[v]), second[v]);
        return _mm256_blendv_ps (r, _mm256_permutevar8x32_ps (d[2], lane[v]), third[v]);
    }
};

// The squares of eight floats widened to double, into out[0, 8).
void squares (__m256 x, double* out) noexcept
{
    // Widens each half to double before squaring. A float squared in double is exact, so this
    // gives the same value as the scalar loop's (double) diff * diff.
    const __m256d low = _mm256_cvtps_pd (_mm256_castps256_ps128 (x));
    const __m256d high = _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1));
    _mm256_storeu_pd (out, _mm256_mul_pd (low, low));
    _mm256_storeu_pd (out + 4, _mm256_mul_pd (high, high));
}

// Σ of n terms from 0, one after the other.
template <int n>
double inOrder (const double* terms) noexcept
{
    // One accumulator and a sequential loop keep the additions in strict order, as the scalar
    // loops add them. Summing in lanes would reassociate the additions and change the bits.
    double sum = 0.0;
#pragma GCC unroll 96
    for (int i = 0; i < n; ++i)
        sum += terms[i];
    return sum;
}
} // namespace

void phasePointsAvx2 (float scale, float centre, float* x) noexcept
{
    // Writes all 24 points from the 24-entry values table, including those past sinePhases.count.
    const __m256 s = _mm256_set1_ps (scale);
    const __m256 c = _mm256_set1_ps (centre);
    const float* values = &sinePhases.values[0];
    for (int v = 0; v < 3; ++v)
        _mm256_storeu_ps (x + 8 * v, _mm256_add_ps (_mm256_mul_ps (s, _mm256_loadu_ps (values + 8 * v)), c));
}

void phasePointsAvx2 (float scale, float gain, float centre, float* x) noexcept
{
    const __m256 s = _mm256_set1_ps (scale);
    const __m256 g = _mm256_set1_ps (gain);
    const __m256 c = _mm256_set1_ps (centre);
    const float* values = &sinePhases.values[0];
    for (int v = 0; v < 3; ++v)
        _mm256_storeu_ps (x + 8 * v, _mm256_add_ps (_mm256_mul_ps (s, _mm256_mul_ps (g, _mm256_loadu_ps (values + 8 * v))), c));
}

void modelSamplesAvx2 (const float* shaped, float shapedBias, float postGain, const float sine[24], float samples[24],
                       double& sumIn, double& sumOut) noexcept
{
    const PhaseSpread spread;
    const __m256 bias = _mm256_set1_ps (shapedBias);
    const __m256 gain = _mm256_set1_ps (postGain);
    __m256 distinct[3];
    for (int v = 0; v < 3; ++v)
        distinct[v] = _mm256_mul_ps (_mm256_sub_ps (_mm256_loadu_ps (shaped + 8 * v), bias), gain);
    // The squares are stored per phase so that inOrder can add them one by one; only the forming
    // of the terms happens in lanes.
    double in[24];
    double out[24];
    for (int v = 0; v < 3; ++v)
    {
        const __m256 y = spread.phases (distinct, v);
        _mm256_storeu_ps (samples + 8 * v, y);
        squares (_mm256_loadu_ps (sine + 8 * v), in + 8 * v);
        squares (y, out + 8 * v);
    }
    sumIn = inOrder<24> (in);
    sumOut = inOrder<24> (out);
}

double deviationSumAvx2 (const float* shaped, float centre) noexcept
{
    const PhaseSpread spread;
    const int count = sinePhases.count;
    const __m256 c = _mm256_set1_ps (centre);
    // The terms are laid out scale by scale, 24 each, which is the scalar loop's order of scale
    // and then phase.
    double terms[4 * 24];
    for (int scale = 0; scale < 4; ++scale)
    {
        // Each scale starts count floats further on, but three full vectors are loaded. This is
        // the reason for the caller's readable bound of 3 · count + 24.
        const float* values = shaped + scale * count;
        __m256 diff[3];
        for (int v = 0; v < 3; ++v)
            diff[v] = _mm256_sub_ps (_mm256_loadu_ps (values + 8 * v), c);
        for (int v = 0; v < 3; ++v)
            squares (spread.phases (diff, v), terms + 24 * scale + 8 * v);
    }
    return inOrder<4 * 24> (terms);
}

void harmonicSumsAvx2 (const float samples[24], double sums[16]) noexcept
{
    // Four double vectors of four lanes hold the sixteen sums. Each lane is one harmonic's chain,
    // adding its products in phase order.
    __m256d s[4] = { _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd() };
#pragma GCC unroll 24
    for (int k = 0; k < 24; ++k)
    {
        // The float products are formed eight at a time and then widened, so each term is rounded
        // to float first, as in the scalar loop.
        const __m256 y = _mm256_broadcast_ss (samples + k);
        const float* column = &harmonicColumns[(std::size_t) k][0];
        const __m256 p0 = _mm256_mul_ps (y, _mm256_loadu_ps (column));
        const __m256 p1 = _mm256_mul_ps (y, _mm256_loadu_ps (column + 8));
        s[0] = _mm256_add_pd (s[0], _mm256_cvtps_pd (_mm256_castps256_ps128 (p0)));
        s[1] = _mm256_add_pd (s[1], _mm256_cvtps_pd (_mm256_extractf128_ps (p0, 1)));
        s[2] = _mm256_add_pd (s[2], _mm256_cvtps_pd (_mm256_castps256_ps128 (p1)));
        s[3] = _mm256_add_pd (s[3], _mm256_cvtps_pd (_mm256_extractf128_ps (p1, 1)));
    }
    for (int v = 0; v < 4; ++v)
        _mm256_storeu_pd (sums + 4 * v, s[v]);
}

void harmonicWeightsAvx2 (const float shares[8], const float (&byHarmonic)[8][modelBands],
                          double weighted[modelBands]) noexcept
{
    // The loop steps four bands at a time with no tail, so modelBands must be a multiple of four.
    // With 20 bands that is five steps, matching the unroll.
    static_assert (modelBands % 4 == 0);
    __m256d share[8];
    for (int h = 0; h < 8; ++h)
        share[h] = _mm256_set1_pd ((double) shares[h]);
#pragma GCC unroll 5
    for (int j = 0; j < modelBands; j += 4)
    {
        __m256d w = _mm256_setzero_pd();
        for (int h = 0; h < 8; ++h)
            w = _mm256_add_pd (w, _mm256_mul_pd (share[h], _mm256_cvtps_pd (_mm_loadu_ps (&byHarmonic[h][j]))));
        _mm256_storeu_pd (weighted + j, w);
    }
}

} // namespace brindlow

#endif
