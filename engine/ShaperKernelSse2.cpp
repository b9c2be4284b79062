// The run-at-once shaper kernel in two double lanes (SSE2, part of every x86-64 processor).

#include "ShaperKernelRun.h"

#if defined(__x86_64__)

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

    // valueAndSlope of two points. The index is clamped as clampedIndex does: max() sends NaN
    // and negative positions to 0, min() huge ones to the last segment.
    static void valueAndSlope (const SplineSegment* segments, V x, V& value, V& slope) noexcept
    {
        const V u = _mm_mul_pd (_mm_add_pd (x, _mm_set1_pd (shaperEdge)), _mm_set1_pd (segmentsPerUnit));
        const V held = _mm_min_pd (_mm_max_pd (u, _mm_setzero_pd()), _mm_set1_pd ((double) (shaperSegmentCount - 1)));
        const __m128i index = _mm_cvttpd_epi32 (held);
        const V t = _mm_sub_pd (u, _mm_cvtepi32_pd (index));
        const double* s0 = &segments[_mm_cvtsi128_si32 (index)].c0;
        const double* s1 = &segments[_mm_cvtsi128_si32 (_mm_shuffle_epi32 (index, 1))].c0;
        const V a01 = _mm_loadu_pd (s0);
        const V a23 = _mm_loadu_pd (s0 + 2);
        const V b01 = _mm_loadu_pd (s1);
        const V b23 = _mm_loadu_pd (s1 + 2);
        const V c0 = _mm_unpacklo_pd (a01, b01);
        const V c1 = _mm_unpackhi_pd (a01, b01);
        const V c2 = _mm_unpacklo_pd (a23, b23);
        const V c3 = _mm_unpackhi_pd (a23, b23);
        value = _mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (c3, t), c2), t), c1), t), c0);
        slope = _mm_add_pd (
            _mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_mul_pd (_mm_set1_pd (3.0), c3), t), _mm_mul_pd (_mm_set1_pd (2.0), c2)), t),
            c1);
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
