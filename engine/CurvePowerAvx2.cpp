// The curve's powers in four double lanes (AVX2). Compiled with -mavx2 -mno-fma, as the
// kernel's four lanes are; runs only where the processor has AVX2.

#include "CurvePowerLanes.h"

#include "SimdLevel.h"
#include "StyleTable.h"

#if BRINDLOW_X86 && defined(BRINDLOW_AVX2_KERNEL)

#if defined(__FMA__)
#error "the four-lane powers must be compiled without fused multiply-adds"
#endif

#include <immintrin.h>

namespace brindlow::curvepower
{

namespace
{
struct Avx2Lanes
{
    static constexpr int width = 4;
    using V = __m256d;
    using U = __m256i;

    static V loadFloats (const float* p) noexcept { return _mm256_cvtps_pd (_mm_loadu_ps (p)); }
    static void storeFloats (float* p, V v) noexcept { _mm_storeu_ps (p, _mm256_cvtpd_ps (v)); }
    static V set (double v) noexcept { return _mm256_set1_pd (v); }
    static V add (V a, V b) noexcept { return _mm256_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm256_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_pd (a, b); }
    static V abs (V a) noexcept { return _mm256_andnot_pd (_mm256_set1_pd (-0.0), a); }
    static U asBits (V v) noexcept { return _mm256_castpd_si256 (v); }
    static V asDouble (U u) noexcept { return _mm256_castsi256_pd (u); }
    static U constant (std::uint64_t c) noexcept { return _mm256_set1_epi64x ((long long) c); }
    static U andBits (U u, std::uint64_t c) noexcept { return _mm256_and_si256 (u, constant (c)); }
    static U orBits (U u, std::uint64_t c) noexcept { return _mm256_or_si256 (u, constant (c)); }
    static U addBits (U u, std::uint64_t c) noexcept { return _mm256_add_epi64 (u, constant (c)); }
    static U subBits (U u, std::uint64_t c) noexcept { return _mm256_sub_epi64 (u, constant (c)); }
    template <int k>
    static U shiftRight (U u) noexcept { return _mm256_srli_epi64 (u, k); }
    template <int k>
    static U shiftLeft (U u) noexcept { return _mm256_slli_epi64 (u, k); }
    // Plain loads of each lane's entry rather than the hardware gather: more instructions, but
    // on Zen 3 the gathers made the curve about a tenth slower (the same values either way).
    static V gather (const double* table, U index) noexcept
    {
        const __m128i low = _mm256_castsi256_si128 (index);
        const __m128i high = _mm256_extracti128_si256 (index, 1);
        const __m128d a = _mm_loadh_pd (_mm_load_sd (table + _mm_cvtsi128_si64 (low)), table + _mm_extract_epi64 (low, 1));
        const __m128d b = _mm_loadh_pd (_mm_load_sd (table + _mm_cvtsi128_si64 (high)), table + _mm_extract_epi64 (high, 1));
        return _mm256_insertf128_pd (_mm256_castpd128_pd256 (a), b, 1);
    }
    using M = __m256d;
    static M ge (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GE_OQ); }
    static M lt (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
    static M le (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LE_OQ); }
    static M zeroBits (U u) noexcept { return _mm256_castsi256_pd (_mm256_cmpeq_epi64 (u, _mm256_setzero_si256())); }
    static M both (M a, M b) noexcept { return _mm256_and_pd (a, b); }
    static M butNot (M a, M b) noexcept { return _mm256_andnot_pd (b, a); }
    static unsigned bits (M m) noexcept { return (unsigned) _mm256_movemask_pd (m); }
    using F = __m128;
    using FM = __m128;
    static F loadF (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void storeF (float* p, F v) noexcept { _mm_storeu_ps (p, v); }
    static F setF (float v) noexcept { return _mm_set1_ps (v); }
    static F addF (F a, F b) noexcept { return _mm_add_ps (a, b); }
    static F mulF (F a, F b) noexcept { return _mm_mul_ps (a, b); }
    static F divF (F a, F b) noexcept { return _mm_div_ps (a, b); }
    static F absF (F a) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), a); }
    static FM ltF (F a, F b) noexcept { return _mm_cmplt_ps (a, b); }
    static F selectF (FM m, F a, F b) noexcept { return _mm_blendv_ps (b, a, m); }
    static V widen (F a) noexcept { return _mm256_cvtps_pd (a); }
    static F narrow (V a) noexcept { return _mm256_cvtpd_ps (a); }
};
} // namespace

void powersAvx2 (const float* x, const float* y, int n, float* out) noexcept
{
    PowerLanes<Avx2Lanes>::run (x, y, n, out);
}

void shapesAvx2 (const StyleRecord& style, const float* x, int n, float* out) noexcept
{
    // Sixteen points at a time, the last sixteen padded: the control tick's calls run between
    // the audio's own loops, so one block's code (instead of three sizes) is what they bring
    // back into the instruction cache each time.
    ShapeLanes<LaneGroup<Avx2Lanes, 4>>::run (style, x, n, out);
}

} // namespace brindlow::curvepower

#endif
