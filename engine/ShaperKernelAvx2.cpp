// The run-at-once shaper kernel in four double lanes (AVX2). This file alone is compiled with
// -mavx2 -mno-fma (and, as everywhere, without contraction), so every lane rounds as the scalar
// code does; it runs only where the processor has AVX2 (SimdLevel.cpp).

#include "ShaperKernelRun.h"

#if defined(__x86_64__) && defined(BRINDLOW_AVX2_KERNEL)

#if defined(__FMA__)
#error "the four-lane kernel must be compiled without fused multiply-adds"
#endif

#include <immintrin.h>

namespace brindlow::kernelrun
{

namespace
{
struct Avx2Lanes
{
    static constexpr int width = 4;
    using V = __m256d;
    using M = __m256d;

    static V load (const double* p) noexcept { return _mm256_loadu_pd (p); }
    static void store (double* p, V v) noexcept { _mm256_storeu_pd (p, v); }
    static V loadA (const double* p) noexcept { return _mm256_load_pd (p); }
    static void storeA (double* p, V v) noexcept { _mm256_store_pd (p, v); }
    static V set (double v) noexcept { return _mm256_set1_pd (v); }
    static V zero() noexcept { return _mm256_setzero_pd(); }
    static V add (V a, V b) noexcept { return _mm256_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm256_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_pd (a, b); }
    static V div (V a, V b) noexcept { return _mm256_div_pd (a, b); }
    static V abs (V a) noexcept { return _mm256_andnot_pd (_mm256_set1_pd (-0.0), a); }
    // a < b ? a : b, lane by lane, NaN and signed zeros included.
    static V min (V a, V b) noexcept { return _mm256_min_pd (a, b); }
    static M eq (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_EQ_OQ); }
    static M lt (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
    static M le (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LE_OQ); }
    static M ge (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GE_OQ); }
    static M both (M a, M b) noexcept { return _mm256_and_pd (a, b); }
    static unsigned bits (M m) noexcept { return (unsigned) _mm256_movemask_pd (m); }

    // valueAndSlope of four points: the four segments (32-byte aligned) are loaded whole and
    // transposed. The index is clamped as clampedIndex does: max() sends NaN and negative
    // positions to 0, min() huge ones to the last segment.
    static void valueAndSlope (const SplineSegment* segments, V x, V& value, V& slope) noexcept
    {
        const V u = _mm256_mul_pd (_mm256_add_pd (x, _mm256_set1_pd (shaperEdge)), _mm256_set1_pd (segmentsPerUnit));
        const V held =
            _mm256_min_pd (_mm256_max_pd (u, _mm256_setzero_pd()), _mm256_set1_pd ((double) (shaperSegmentCount - 1)));
        const __m128i index = _mm256_cvttpd_epi32 (held);
        const V t = _mm256_sub_pd (u, _mm256_cvtepi32_pd (index));
        const V r0 = _mm256_load_pd (&segments[_mm_cvtsi128_si32 (index)].c0);
        const V r1 = _mm256_load_pd (&segments[_mm_extract_epi32 (index, 1)].c0);
        const V r2 = _mm256_load_pd (&segments[_mm_extract_epi32 (index, 2)].c0);
        const V r3 = _mm256_load_pd (&segments[_mm_extract_epi32 (index, 3)].c0);
        const V lo01 = _mm256_unpacklo_pd (r0, r1); // c0 c0 c2 c2
        const V hi01 = _mm256_unpackhi_pd (r0, r1); // c1 c1 c3 c3
        const V lo23 = _mm256_unpacklo_pd (r2, r3);
        const V hi23 = _mm256_unpackhi_pd (r2, r3);
        const V c0 = _mm256_permute2f128_pd (lo01, lo23, 0x20);
        const V c2 = _mm256_permute2f128_pd (lo01, lo23, 0x31);
        const V c1 = _mm256_permute2f128_pd (hi01, hi23, 0x20);
        const V c3 = _mm256_permute2f128_pd (hi01, hi23, 0x31);
        value = _mm256_add_pd (
            _mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (c3, t), c2), t), c1), t), c0);
        slope = _mm256_add_pd (_mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (3.0), c3), t),
                                                             _mm256_mul_pd (_mm256_set1_pd (2.0), c2)),
                                              t),
                               c1);
    }
};

constexpr RunBodies bodies = runBodies<Avx2Lanes>();
} // namespace

const RunBodies& avx2Runs() noexcept
{
    return bodies;
}

} // namespace brindlow::kernelrun

#endif
