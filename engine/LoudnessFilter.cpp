/*
 * Runs the loudness pre-filter's three biquad sections over two or four channels at once, and
 * designs their coefficients. The SIMD paths load each filter's coefficients and states into the
 * lanes of double registers and step every section once per sample. Each section's output is
 * rounded to float before it feeds the next section. At the end of the run the states are written
 * back into the Biquads, so a later run on any path continues from them. Below AVX2 the quad call
 * becomes two pair calls, and the pair call becomes plain per-sample process calls at scalar
 * level.
 */
#include "LoudnessFilter.h"

#include "SampleRate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if BRINDLOW_X86
#include <immintrin.h>
#endif

namespace brindlow {
namespace {

#if BRINDLOW_X86
// One section of both filters: lane 0 the left filter's, lane 1 the right's.
struct SectionPair
{
    // Coefficients and states, lane 0 for the left filter and lane 1 for the right; s1 and s2
    // change only in registers until storeStates.
    __m128d b0, b1, b2, a1, a2, s1, s2;

    // _mm_set_pd takes the high lane first, so r fills lane 1 and l fills lane 0.
    [[gnu::always_inline]] SectionPair(const Biquad& l, const Biquad& r)
        : b0(_mm_set_pd(r.b0, l.b0)), b1(_mm_set_pd(r.b1, l.b1)), b2(_mm_set_pd(r.b2, l.b2)),
          a1(_mm_set_pd(r.a1, l.a1)), a2(_mm_set_pd(r.a2, l.a2)), s1(_mm_set_pd(r.s1, l.s1)), s2(_mm_set_pd(r.s2, l.s2))
    {
    }

    // Biquad::process in both lanes; y stays unrounded here.
    [[gnu::always_inline]] __m128d step(__m128d x)
    {
        const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), s1);
        // The transposed direct form: s1 must be updated before s2 is overwritten, because it
        // reads the old s2.
        s1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), s2);
        s2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
        return y;
    }

    // Only the states go back, since the coefficients are never changed in the lanes; the low half
    // goes to the left filter and the high half to the right.
    [[gnu::always_inline]] void storeStates(Biquad& l, Biquad& r) const
    {
        _mm_storel_pd(&l.s1, s1);
        _mm_storeh_pd(&r.s1, s1);
        _mm_storel_pd(&l.s2, s2);
        _mm_storeh_pd(&r.s2, s2);
    }
};

// The float hand-over between sections, in both lanes: to float and back.
[[gnu::always_inline]] inline __m128d throughFloat(__m128d y)
{
    // Rounding each lane to float and widening it again gives the next section the same float
    // input that the per-sample path hands on.
    return _mm_cvtps_pd(_mm_cvtpd_ps(y));
}

// Both filters side by side, SectionPair's lanes. Inlined into the baseline function and into
// an AVX2 one, whose three-operand forms spare the register copies of the recursions.
[[gnu::always_inline]] inline void loudnessPairLanes(LoudnessFilter& left, LoudnessFilter& right, const float* inLeft,
                                                     const float* inRight, float* outLeft, float* outRight, int count)
{
    SectionPair shelf(left.shelf, right.shelf);
    SectionPair highPass(left.highPass, right.highPass);
    SectionPair lowPass(left.lowPass, right.lowPass);
    for (int i = 0; i < count; ++i)
    {
        // Lane 0 takes the left sample, matching SectionPair's lane order.
        const __m128d x = _mm_set_pd(static_cast<double>(inRight[i]), static_cast<double>(inLeft[i]));
        const __m128d y = lowPass.step(throughFloat(highPass.step(throughFloat(shelf.step(x)))));
        // The narrowed result keeps lane 0 in element 0; the shuffle moves element 1 down so that
        // _mm_store_ss can write the right channel.
        const __m128 out = _mm_cvtpd_ps(y);
        _mm_store_ss(outLeft + i, out);
        _mm_store_ss(outRight + i, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    // Written back once per run; with a count of zero the states come back unchanged.
    shelf.storeStates(left.shelf, right.shelf);
    highPass.storeStates(left.highPass, right.highPass);
    lowPass.storeStates(left.lowPass, right.lowPass);
}

// The target attribute lets the same inlined intrinsics compile to VEX three-operand forms.
[[gnu::target("avx2")]] void loudnessPairAvx2(LoudnessFilter& left, LoudnessFilter& right, const float* inLeft,
                                              const float* inRight, float* outLeft, float* outRight, int count)
{
    loudnessPairLanes(left, right, inLeft, inRight, outLeft, outRight, count);
}

// One section of four filters, lane k filter k's, with SectionPair's operations. Only built and
// used inside the AVX2 function below.
struct SectionQuad
{
    __m256d b0, b1, b2, a1, a2, s1, s2;
};

// _mm256_setr_pd puts s[0] in lane 0, so lane k holds filter k.
[[gnu::target("avx2")]] inline SectionQuad loadSections(const Biquad* const s[4])
{
    return {_mm256_setr_pd(s[0]->b0, s[1]->b0, s[2]->b0, s[3]->b0),
            _mm256_setr_pd(s[0]->b1, s[1]->b1, s[2]->b1, s[3]->b1),
            _mm256_setr_pd(s[0]->b2, s[1]->b2, s[2]->b2, s[3]->b2),
            _mm256_setr_pd(s[0]->a1, s[1]->a1, s[2]->a1, s[3]->a1),
            _mm256_setr_pd(s[0]->a2, s[1]->a2, s[2]->a2, s[3]->a2),
            _mm256_setr_pd(s[0]->s1, s[1]->s1, s[2]->s1, s[3]->s1),
            _mm256_setr_pd(s[0]->s2, s[1]->s2, s[2]->s2, s[3]->s2)};
}

[[gnu::target("avx2")]] inline __m256d stepSections(SectionQuad& q, __m256d x)
{
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(q.b0, x), q.s1);
    q.s1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(q.b1, x), _mm256_mul_pd(q.a1, y)), q.s2);
    q.s2 = _mm256_sub_pd(_mm256_mul_pd(q.b2, x), _mm256_mul_pd(q.a2, y));
    return y;
}

[[gnu::target("avx2")]] inline void storeSections(const SectionQuad& q, Biquad* const s[4])
{
    // These must be 32-byte aligned for _mm256_store_pd.
    alignas(32) double s1[4];
    alignas(32) double s2[4];
    _mm256_store_pd(s1, q.s1);
    _mm256_store_pd(s2, q.s2);
    for (int k = 0; k < 4; ++k)
    {
        s[k]->s1 = s1[k];
        s[k]->s2 = s2[k];
    }
}

[[gnu::target("avx2")]] void loudnessQuadAvx2(LoudnessFilter* const filters[4], const float* const in[4],
                                              float* const out[4], int count)
{
    const Biquad* const shelves[4] = {&filters[0]->shelf, &filters[1]->shelf, &filters[2]->shelf,
                                      &filters[3]->shelf};
    const Biquad* const highPasses[4] = {&filters[0]->highPass, &filters[1]->highPass, &filters[2]->highPass,
                                         &filters[3]->highPass};
    const Biquad* const lowPasses[4] = {&filters[0]->lowPass, &filters[1]->lowPass, &filters[2]->lowPass,
                                        &filters[3]->lowPass};
    SectionQuad shelf = loadSections(shelves);
    SectionQuad highPass = loadSections(highPasses);
    SectionQuad lowPass = loadSections(lowPasses);
    for (int i = 0; i < count; ++i)
    {
        // All four float inputs are widened to double in one conversion.
        const __m256d x = _mm256_cvtps_pd(_mm_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i]));
        // Between sections each lane is rounded to float, as in SectionPair's path.
        const __m256d h = _mm256_cvtps_pd(_mm256_cvtpd_ps(stepSections(shelf, x)));
        const __m256d l = _mm256_cvtps_pd(_mm256_cvtpd_ps(stepSections(highPass, h)));
        // This must be 16-byte aligned for _mm_store_ps.
        alignas(16) float y[4];
        _mm_store_ps(y, _mm256_cvtpd_ps(stepSections(lowPass, l)));
        out[0][i] = y[0];
        out[1][i] = y[1];
        out[2][i] = y[2];
        out[3][i] = y[3];
    }
    // Non-const views of the same sections, needed only for the write-back.
    Biquad* const shelfOut[4] = {&filters[0]->shelf, &filters[1]->shelf, &filters[2]->shelf, &filters[3]->shelf};
    Biquad* const highPassOut[4] = {&filters[0]->highPass, &filters[1]->highPass, &filters[2]->highPass,
                                    &filters[3]->highPass};
    Biquad* const lowPassOut[4] = {&filters[0]->lowPass, &filters[1]->lowPass, &filters[2]->lowPass,
                                   &filters[3]->lowPass};
    storeSections(shelf, shelfOut);
    storeSections(highPass, highPassOut);
    storeSections(lowPass, lowPassOut);
}
#endif

} // namespace

void processLoudnessPair(LoudnessFilter& left, LoudnessFilter& right, const float* inLeft, const float* inRight,
                         float* outLeft, float* outRight, int count, SimdLevel level)
{
#if BRINDLOW_X86
    // Both the requested level and the CPU's support must reach AVX2. An AVX2 request on a CPU
    // without it falls through to the SSE2 lanes below.
    if (level >= SimdLevel::avx2 && supportedSimdLevel() >= SimdLevel::avx2)
    {
        loudnessPairAvx2(left, right, inLeft, inRight, outLeft, outRight, count);
        return;
    }
    // Any level above scalar that did not take the AVX2 branch uses the SSE2 form.
    if (level != SimdLevel::scalar)
    {
        loudnessPairLanes(left, right, inLeft, inRight, outLeft, outRight, count);
        return;
    }
#endif
    (void)level;
    // The two filters share no state, so stepping left then right for each sample gives the same
    // results as running each filter over the whole run.
    for (int i = 0; i < count; ++i)
    {
        outLeft[i] = left.process(inLeft[i]);
        outRight[i] = right.process(inRight[i]);
    }
}

void processLoudnessQuad(LoudnessFilter* const filters[4], const float* const in[4], float* const out[4], int count,
                         SimdLevel level)
{
#if BRINDLOW_X86
    if (level >= SimdLevel::avx2 && supportedSimdLevel() >= SimdLevel::avx2)
    {
        loudnessQuadAvx2(filters, in, out, count);
        return;
    }
#endif
    // Filters 0 and 1 form one pair and filters 2 and 3 the other, each at the same requested
    // level.
    processLoudnessPair(*filters[0], *filters[1], in[0], in[1], out[0], out[1], count, level);
    processLoudnessPair(*filters[2], *filters[3], in[2], in[3], out[2], out[3], count, level);
}

void designLoudnessFilter(LoudnessFilter& filter, double sampleRate)
{
    // An unusable rate returns before any coefficient is touched.
    if (!isUsableSampleRate(sampleRate))
        return;
    const double twoPi = 2.0 * std::numbers::pi;

    {
        // High shelf with the gain fixed at +4 dB and Q 0.707 (the divisor is 1.414, not √2).
        const double a = std::pow(10.0, 0.1);
        // Capping the frequency at 0.495·fs keeps w below π. At 48 kHz, 1680 Hz is under the 23760
        // Hz cap, so w = 2π·0.035 ≈ 0.2199.
        const double w = twoPi * std::min(0.495 * sampleRate, 1680.0) / sampleRate;
        const double cs = std::cos(w);
        const double alpha = std::sin(w) / 1.414;
        const double beta = 2.0 * std::sqrt(a) * alpha;
        // a is 10^(4/40), the amplitude term of a +4 dB shelf. Every coefficient is divided by a0,
        // so the section needs no leading denominator term.
        const double a0 = (a + 1.0) - (a - 1.0) * cs + beta;
        Biquad& s = filter.shelf;
        s.b0 = a * ((a + 1.0) + (a - 1.0) * cs + beta) / a0;
        s.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cs) / a0;
        s.b2 = a * ((a + 1.0) + (a - 1.0) * cs - beta) / a0;
        s.a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cs) / a0;
        s.a2 = ((a + 1.0) - (a - 1.0) * cs - beta) / a0;
    }
    {
        // Second-order high-pass, Q 0.5.
        const double w = twoPi * std::min(0.495 * sampleRate, 38.0) / sampleRate;
        // At 48 kHz, w ≈ 2π·38/48000 ≈ 0.00497; with Q 0.5, alpha = sin(w)/(2·0.5) reduces to
        // sin(w).
        const double cs = std::cos(w);
        const double alpha = std::sin(w);
        const double a0 = 1.0 + alpha;
        Biquad& h = filter.highPass;
        // With b0 = b2 and b1 = −2·b0, the numerator is zero at DC.
        h.b0 = (1.0 + cs) * 0.5 / a0;
        h.b2 = h.b0;
        h.b1 = -(1.0 + cs) / a0;
        h.a1 = -2.0 * cs / a0;
        h.a2 = (1.0 - alpha) / a0;
    }
    // The low-pass cutoff is capped at 0.45·fs: at 44.1 kHz it sits at 19845 Hz, at 48 kHz at
    // 20000 Hz.
    designBiquad(filter.lowPass, LowPass, sampleRate, std::min(0.45 * sampleRate, 20000.0), 0.707, 0.0);
}

} // namespace brindlow
