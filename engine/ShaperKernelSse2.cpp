// The run-at-once shaper kernel in two double lanes (SSE2, part of every x86-64 processor).

#include "ShaperKernelRun.h"

#if BRINDLOW_X86

#include <emmintrin.h>

namespace brindlow::kernelrun
{

namespace
{
struct Sse2Lanes
{
    static constexpr int width = 2;
    using V = __m128d;
    using M = __m128d;

    static V load (const double* p) noexcept { return _mm_loadu_pd (p); }
    static void store (double* p, V v) noexcept { _mm_storeu_pd (p, v); }
    static V loadA (const double* p) noexcept { return _mm_load_pd (p); }
    static void storeA (double* p, V v) noexcept { _mm_store_pd (p, v); }
    static V set (double v) noexcept { return _mm_set1_pd (v); }
    static V zero() noexcept { return _mm_setzero_pd(); }
    static V add (V a, V b) noexcept { return _mm_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm_mul_pd (a, b); }
    static V div (V a, V b) noexcept { return _mm_div_pd (a, b); }
    static V abs (V a) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), a); }
    // a < b ? a : b, lane by lane, NaN and signed zeros included.
    static V min (V a, V b) noexcept { return _mm_min_pd (a, b); }
    static M eq (V a, V b) noexcept { return _mm_cmpeq_pd (a, b); }
    static M lt (V a, V b) noexcept { return _mm_cmplt_pd (a, b); }
    static M le (V a, V b) noexcept { return _mm_cmple_pd (a, b); }
    static M ge (V a, V b) noexcept { return _mm_cmpge_pd (a, b); }
    static M both (M a, M b) noexcept { return _mm_and_pd (a, b); }
    static unsigned bits (M m) noexcept { return (unsigned) _mm_movemask_pd (m); }

    static M gt (V a, V b) noexcept { return _mm_cmpgt_pd (a, b); }
    static V select (M m, V a, V b) noexcept { return _mm_or_pd (_mm_and_pd (m, a), _mm_andnot_pd (m, b)); }

    using I = __m128i;

    // The segment of a position counted in segments, clamped as clampedIndex does: max() sends
    // NaN and negative positions to 0, min() huge ones to the last segment.
    static I segmentIndex (V u) noexcept
    {
        return _mm_cvttpd_epi32 (
            _mm_min_pd (_mm_max_pd (u, _mm_setzero_pd()), _mm_set1_pd ((double) (shaperSegmentCount - 1))));
    }
    static V toDouble (I i) noexcept { return _mm_cvtepi32_pd (i); }
    // Lane l is f (l); lane l goes to at (l).
    template <class F>
    static V lanes (F f) noexcept
    {
        return _mm_setr_pd (f (0), f (1));
    }
    template <class F>
    static void storeLanes (V v, F at) noexcept
    {
        _mm_storel_pd (at (0), v);
        _mm_storeh_pd (at (1), v);
    }
    // Lane 1 of a, then lane 0 of b: b one sample later, for shifted sums.
    static V shiftIn (V a, V b) noexcept { return _mm_shuffle_pd (a, b, 1); }

    // The sag followers' two lanes (one channel) are these lanes too.
    using Pair = Sse2Lanes;
    // Lane 0 of a, lane 1 of b.
    static V merge (V a, V b) noexcept { return _mm_move_sd (b, a); }
    static V max (V a, V b) noexcept { return _mm_max_pd (a, b); }
    static M either (M a, M b) noexcept { return _mm_or_pd (a, b); }
    static M differ (M a, M b) noexcept { return _mm_xor_pd (a, b); }

    // Rows i + offset of a table of four doubles per row, transposed into lanes.
    template <typename Row>
    static void loadRows (const Row* rows, I i, int offset, V& c0, V& c1, V& c2, V& c3) noexcept
    {
        static_assert (sizeof (Row) == 4 * sizeof (double));
        // The rows' byte offsets, shifted once for both; an index is never negative.
        const __m128i at = _mm_slli_epi32 (i, 5);
        const char* base = reinterpret_cast<const char*> (rows + offset);
        const double* s0 = reinterpret_cast<const double*> (base + (unsigned) _mm_cvtsi128_si32 (at));
        const double* s1 = reinterpret_cast<const double*> (base + (unsigned) _mm_cvtsi128_si32 (_mm_shuffle_epi32 (at, 1)));
        const V a01 = _mm_loadu_pd (s0);
        const V a23 = _mm_loadu_pd (s0 + 2);
        const V b01 = _mm_loadu_pd (s1);
        const V b23 = _mm_loadu_pd (s1 + 2);
        c0 = _mm_unpacklo_pd (a01, b01);
        c1 = _mm_unpackhi_pd (a01, b01);
        c2 = _mm_unpacklo_pd (a23, b23);
        c3 = _mm_unpackhi_pd (a23, b23);
    }
};

constexpr RunBodies bodies = runBodies<Sse2Lanes>();
} // namespace

const RunBodies& sse2Runs() noexcept
{
    return bodies;
}

} // namespace brindlow::kernelrun

#endif
