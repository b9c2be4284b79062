// The run-at-once shaper kernel in eight double lanes (AVX-512 F, DQ and VL). This file alone is
// compiled with those and -mno-fma (and, as everywhere, without contraction), so every lane
// rounds as the scalar code does; it runs only where the processor has all three (SimdLevel.cpp).

#include "ShaperKernelRun.h"

#if BRINDLOW_X86 && defined(BRINDLOW_AVX512_KERNEL)

#if defined(__FMA__)
#error "the eight-lane kernel must be compiled without fused multiply-adds"
#endif

// GCC 12 takes the deliberately undefined operands inside its AVX-512 intrinsics for
// uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace brindlow::kernelrun
{

namespace
{
// Two channels' four followers (KernelRun::runChannels) in 256-bit vectors, their comparisons
// in mask registers.
struct QuadLanes
{
    static constexpr int width = 4;
    using V = __m256d;
    using M = __mmask8;

    static V loadA (const double* p) noexcept { return _mm256_load_pd (p); }
    static void storeA (double* p, V v) noexcept { _mm256_store_pd (p, v); }
    static V set (double v) noexcept { return _mm256_set1_pd (v); }
    static V add (V a, V b) noexcept { return _mm256_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm256_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_pd (a, b); }
    static V abs (V a) noexcept { return _mm256_andnot_pd (_mm256_set1_pd (-0.0), a); }
    static V min (V a, V b) noexcept { return _mm256_min_pd (a, b); }
    static V max (V a, V b) noexcept { return _mm256_max_pd (a, b); }
    static M eq (V a, V b) noexcept { return _mm256_cmp_pd_mask (a, b, _CMP_EQ_OQ); }
    static M lt (V a, V b) noexcept { return _mm256_cmp_pd_mask (a, b, _CMP_LT_OQ); }
    static M gt (V a, V b) noexcept { return _mm256_cmp_pd_mask (a, b, _CMP_GT_OQ); }
    static M ge (V a, V b) noexcept { return _mm256_cmp_pd_mask (a, b, _CMP_GE_OQ); }
    static M both (M a, M b) noexcept { return (M) (a & b); }
    static M either (M a, M b) noexcept { return (M) (a | b); }
    static M differ (M a, M b) noexcept { return (M) (a ^ b); }
    static unsigned bits (M m) noexcept { return m & 15u; }
    static V select (M m, V a, V b) noexcept { return _mm256_mask_blend_pd (m, b, a); }
    // The even lanes of a, the odd lanes of b.
    static V merge (V a, V b) noexcept { return _mm256_blend_pd (a, b, 10); }
    static M merge (M a, M b) noexcept { return (M) ((a & 5u) | (b & 10u)); }
};

struct Avx512Lanes
{
    static constexpr int width = 8;
    using V = __m512d;
    using M = __mmask8;
    using Quad = QuadLanes;

    static V load (const double* p) noexcept { return _mm512_loadu_pd (p); }
    static void store (double* p, V v) noexcept { _mm512_storeu_pd (p, v); }
    static V loadA (const double* p) noexcept { return _mm512_load_pd (p); }
    static void storeA (double* p, V v) noexcept { _mm512_store_pd (p, v); }
    static V set (double v) noexcept { return _mm512_set1_pd (v); }
    static V zero() noexcept { return _mm512_setzero_pd(); }
    static V add (V a, V b) noexcept { return _mm512_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm512_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm512_mul_pd (a, b); }
    static V div (V a, V b) noexcept { return _mm512_div_pd (a, b); }
    static V abs (V a) noexcept { return _mm512_andnot_pd (_mm512_set1_pd (-0.0), a); }
    // a < b ? a : b, lane by lane, NaN and signed zeros included.
    static V min (V a, V b) noexcept { return _mm512_min_pd (a, b); }
    static V max (V a, V b) noexcept { return _mm512_max_pd (a, b); }
    static M eq (V a, V b) noexcept { return _mm512_cmp_pd_mask (a, b, _CMP_EQ_OQ); }
    static M lt (V a, V b) noexcept { return _mm512_cmp_pd_mask (a, b, _CMP_LT_OQ); }
    static M le (V a, V b) noexcept { return _mm512_cmp_pd_mask (a, b, _CMP_LE_OQ); }
    static M ge (V a, V b) noexcept { return _mm512_cmp_pd_mask (a, b, _CMP_GE_OQ); }
    static M gt (V a, V b) noexcept { return _mm512_cmp_pd_mask (a, b, _CMP_GT_OQ); }
    static M both (M a, M b) noexcept { return (M) (a & b); }
    static M either (M a, M b) noexcept { return (M) (a | b); }
    static M differ (M a, M b) noexcept { return (M) (a ^ b); }
    static unsigned bits (M m) noexcept { return m; }
    static V select (M m, V a, V b) noexcept { return _mm512_mask_blend_pd (m, b, a); }
    static V merge (V a, V b) noexcept { return _mm512_mask_blend_pd (0xAA, a, b); }
    static M merge (M a, M b) noexcept { return (M) ((a & 0x55u) | (b & 0xAAu)); }

    using I = __m256i;

    // The segment of a position counted in segments, clamped as clampedIndex does: max() sends
    // NaN and negative positions to 0, min() huge ones to the last segment.
    static I segmentIndex (V u) noexcept
    {
        return _mm512_cvttpd_epi32 (
            _mm512_min_pd (_mm512_max_pd (u, _mm512_setzero_pd()), _mm512_set1_pd ((double) (shaperSegmentCount - 1))));
    }
    static V toDouble (I i) noexcept { return _mm512_cvtepi32_pd (i); }
    // f (l) in lane l, put together in registers.
    template <class F>
    static V lanes (F f) noexcept
    {
        return _mm512_setr_pd (f (0), f (1), f (2), f (3), f (4), f (5), f (6), f (7));
    }
    // Lane l stored to at (l), taken apart in registers.
    template <class F>
    static void storeLanes (V v, F at) noexcept
    {
        for (int h = 0; h < 2; ++h)
        {
            const __m256d half = h == 0 ? _mm512_castpd512_pd256 (v) : _mm512_extractf64x4_pd (v, 1);
            const __m128d low = _mm256_castpd256_pd128 (half);
            const __m128d high = _mm256_extractf128_pd (half, 1);
            _mm_storel_pd (at (4 * h), low);
            _mm_storeh_pd (at (4 * h + 1), low);
            _mm_storel_pd (at (4 * h + 2), high);
            _mm_storeh_pd (at (4 * h + 3), high);
        }
    }
    // The last lane of a, then the first seven of b: b one sample later, for shifted sums.
    static V shiftIn (V a, V b) noexcept
    {
        return _mm512_castsi512_pd (_mm512_alignr_epi64 (_mm512_castpd_si512 (b), _mm512_castpd_si512 (a), 7));
    }

    // Rows i + offset of a table of four doubles per row, loaded whole and transposed.
    template <typename Row>
    static void loadRows (const Row* rows, I i, int offset, V& c0, V& c1, V& c2, V& c3) noexcept
    {
        static_assert (sizeof (Row) == 4 * sizeof (double));
        // The rows' byte offsets, two to a 64-bit lane; an index is never negative, so each reads
        // as an unsigned offset straight into the address.
        const __m256i at = _mm256_slli_epi32 (i, 5);
        const __m128i low = _mm256_castsi256_si128 (at);
        const __m128i high = _mm256_extracti128_si256 (at, 1);
        const std::uint64_t a01 = (std::uint64_t) _mm_cvtsi128_si64 (low);
        const std::uint64_t a23 = (std::uint64_t) _mm_extract_epi64 (low, 1);
        const std::uint64_t a45 = (std::uint64_t) _mm_cvtsi128_si64 (high);
        const std::uint64_t a67 = (std::uint64_t) _mm_extract_epi64 (high, 1);
        const char* base = reinterpret_cast<const char*> (rows + offset);
        const auto row = [base] (std::uint64_t offsets, int half) noexcept {
            return _mm256_loadu_pd (reinterpret_cast<const double*> (base + (std::uint32_t) (offsets >> (32 * half))));
        };
        // Rows 0 and 2, 1 and 3, 4 and 6, 5 and 7 in the halves of one vector each.
        const V r02 = _mm512_insertf64x4 (_mm512_castpd256_pd512 (row (a01, 0)), row (a23, 0), 1);
        const V r13 = _mm512_insertf64x4 (_mm512_castpd256_pd512 (row (a01, 1)), row (a23, 1), 1);
        const V r46 = _mm512_insertf64x4 (_mm512_castpd256_pd512 (row (a45, 0)), row (a67, 0), 1);
        const V r57 = _mm512_insertf64x4 (_mm512_castpd256_pd512 (row (a45, 1)), row (a67, 1), 1);
        const V lo0123 = _mm512_unpacklo_pd (r02, r13); // c0 c0 | c2 c2 of rows 0 1, then of 2 3
        const V hi0123 = _mm512_unpackhi_pd (r02, r13); // c1 c1 | c3 c3
        const V lo4567 = _mm512_unpacklo_pd (r46, r57);
        const V hi4567 = _mm512_unpackhi_pd (r46, r57);
        c0 = _mm512_shuffle_f64x2 (lo0123, lo4567, _MM_SHUFFLE (2, 0, 2, 0));
        c2 = _mm512_shuffle_f64x2 (lo0123, lo4567, _MM_SHUFFLE (3, 1, 3, 1));
        c1 = _mm512_shuffle_f64x2 (hi0123, hi4567, _MM_SHUFFLE (2, 0, 2, 0));
        c3 = _mm512_shuffle_f64x2 (hi0123, hi4567, _MM_SHUFFLE (3, 1, 3, 1));
    }
};

constexpr RunBodies bodies = runBodies<Avx512Lanes>();
} // namespace

const RunBodies& avx512Runs() noexcept
{
    return bodies;
}

} // namespace brindlow::kernelrun

#pragma GCC diagnostic pop

#endif
