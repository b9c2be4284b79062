// The run-at-once shaper kernel in four double lanes (AVX2). This file alone is compiled with
// -mavx2 -mno-fma (and, as everywhere, without contraction), so every lane rounds as the scalar
// code does; it runs only where the processor has AVX2 (SimdLevel.cpp).

#include "ShaperKernelRun.h"

#if BRINDLOW_X86 && defined(BRINDLOW_AVX2_KERNEL)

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

    static M gt (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GT_OQ); }
    static V select (M m, V a, V b) noexcept { return _mm256_blendv_pd (b, a, m); }

    using I = __m128i;

    // The segment of a position counted in segments, clamped as clampedIndex does: max() sends
    // NaN and negative positions to 0, min() huge ones to the last segment.
    static I segmentIndex (V u) noexcept
    {
        return _mm256_cvttpd_epi32 (
            _mm256_min_pd (_mm256_max_pd (u, _mm256_setzero_pd()), _mm256_set1_pd ((double) (shaperSegmentCount - 1))));
    }
    static V toDouble (I i) noexcept { return _mm256_cvtepi32_pd (i); }
    // Lane l is f (l); lane l goes to at (l).
    template <class F>
    static V lanes (F f) noexcept
    {
        return _mm256_setr_pd (f (0), f (1), f (2), f (3));
    }
    template <class F>
    static void storeLanes (V v, F at) noexcept
    {
        const __m128d low = _mm256_castpd256_pd128 (v);
        const __m128d high = _mm256_extractf128_pd (v, 1);
        _mm_storel_pd (at (0), low);
        _mm_storeh_pd (at (1), low);
        _mm_storel_pd (at (2), high);
        _mm_storeh_pd (at (3), high);
    }
    // The last lane of a, then the first three of b: b one sample later, for shifted sums.
    static V shiftIn (V a, V b) noexcept { return _mm256_shuffle_pd (_mm256_permute2f128_pd (a, b, 0x21), b, 5); }

    // For both channels' sag followers (KernelRun::runChannels): the even lanes of a, the odd
    // lanes of b.
    static V merge (V a, V b) noexcept { return _mm256_blend_pd (a, b, 10); }
    static V max (V a, V b) noexcept { return _mm256_max_pd (a, b); }
    static M either (M a, M b) noexcept { return _mm256_or_pd (a, b); }
    static M differ (M a, M b) noexcept { return _mm256_xor_pd (a, b); }

    // Rows i + offset of a table of four doubles per row, loaded whole and transposed.
    template <typename Row>
    static void loadRows (const Row* rows, I i, int offset, V& c0, V& c1, V& c2, V& c3) noexcept
    {
        static_assert (sizeof (Row) == 4 * sizeof (double));
        // The rows' byte offsets, shifted once for all four; an index is never negative, so each
        // reads as an unsigned offset straight into the address.
        const __m128i at = _mm_slli_epi32 (i, 5);
        const char* base = reinterpret_cast<const char*> (rows + offset);
        const V r0 = _mm256_loadu_pd (reinterpret_cast<const double*> (base + (unsigned) _mm_cvtsi128_si32 (at)));
        const V r1 = _mm256_loadu_pd (reinterpret_cast<const double*> (base + (unsigned) _mm_extract_epi32 (at, 1)));
        const V r2 = _mm256_loadu_pd (reinterpret_cast<const double*> (base + (unsigned) _mm_extract_epi32 (at, 2)));
        const V r3 = _mm256_loadu_pd (reinterpret_cast<const double*> (base + (unsigned) _mm_extract_epi32 (at, 3)));
        const V lo01 = _mm256_unpacklo_pd (r0, r1); // c0 c0 c2 c2
        const V hi01 = _mm256_unpackhi_pd (r0, r1); // c1 c1 c3 c3
        const V lo23 = _mm256_unpacklo_pd (r2, r3);
        const V hi23 = _mm256_unpackhi_pd (r2, r3);
        c0 = _mm256_permute2f128_pd (lo01, lo23, 0x20);
        c2 = _mm256_permute2f128_pd (lo01, lo23, 0x31);
        c1 = _mm256_permute2f128_pd (hi01, hi23, 0x20);
        c3 = _mm256_permute2f128_pd (hi01, hi23, 0x31);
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
