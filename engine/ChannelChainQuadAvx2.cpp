// The oversampled loops of the chain (preKernel and postKernel in ChannelChainLanes.cpp) for the
// two instances of a crossfade at once: lanes 0 and 1 the first instance's left and right
// channel, lanes 2 and 3 the second's. The float filters run in the four lanes of an SSE register,
// the double ones in the four of an AVX register, each lane with the operations of the
// channel-by-channel code in its order, so the same bits. Compiled with -mavx2 -mno-fma and
// without contraction.
//
// A stage one instance has and the other has not (the style's extra low-pass, the high cut, a
// tone ramp beside fixed tone coefficients) runs in all four lanes, and the lanes that skip it
// take its input instead of its output and leave its state as it was.
//
// Nothing here calls an inline function of another file: each would be compiled for AVX2 here,
// and the linker could keep that copy for the code that runs without it. The ramps and the trim
// delay are formed by hand, with the same operations.

#include "ChannelChain.h"

#if BRINDLOW_AVX2_KERNEL

#include <immintrin.h>

namespace brindlow {
namespace {

using Floats = __m128;   // four channels
using Doubles = __m256d; // four channels

constexpr int topMax = ChainRun::maxRun * 8;

// The first instance's value in lanes 0 and 1, the second's in lanes 2 and 3.
Floats byInstance(float first, float second)
{
    return _mm_setr_ps(first, first, second, second);
}

// All ones in the lanes of the instances a step applies to.
Floats laneMask(bool first, bool second)
{
    const int a = first ? -1 : 0;
    const int b = second ? -1 : 0;
    return _mm_castsi128_ps(_mm_setr_epi32(a, a, b, b));
}

unsigned laneBits(bool first, bool second)
{
    return (first ? 3u : 0u) | (second ? 12u : 0u);
}

Floats select(Floats mask, Floats yes, Floats no)
{
    return _mm_blendv_ps(no, yes, mask);
}

Floats add(Floats a, Floats b) { return _mm_add_ps(a, b); }
Floats sub(Floats a, Floats b) { return _mm_sub_ps(a, b); }
Floats mul(Floats a, Floats b) { return _mm_mul_ps(a, b); }
Doubles add(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
Doubles sub(Doubles a, Doubles b) { return _mm256_sub_pd(a, b); }
Doubles mul(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }

Floats gather(float* const top[4], int k)
{
    return _mm_setr_ps(top[0][k], top[1][k], top[2][k], top[3][k]);
}

void scatter(float* const top[4], int k, Floats v)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    for (int l = 0; l < 4; ++l)
        top[l][k] = lanes[l];
}

// One member of the four channels' states: the two channels of the first instance, then the
// second's.
template <class T>
struct Four
{
    T* at[4];
};

template <class T>
Four<T> channelsOf(ChannelProcessor* const p[2], T ChannelState::*member)
{
    return {{&(p[0]->channels[0].*member), &(p[0]->channels[1].*member), &(p[1]->channels[0].*member),
             &(p[1]->channels[1].*member)}};
}

// A GainRamp of each instance: from + (to - from) e.
struct GainLanes
{
    Floats from, rise;

    GainLanes(const GainRamp& first, const GainRamp& second)
        : from(byInstance(first.from, second.from)),
          rise(byInstance(first.to - first.from, second.to - second.from))
    {
    }

    Floats at(Floats e) const { return add(from, mul(rise, e)); }
};

// Biquad: transposed direct form II in double, the output handed on as a float. The lanes in
// `live` keep their state; the others' are left as they were.
struct BiquadQuad
{
    Doubles b0, b1, b2, a1, a2, s1, s2;
    Four<Biquad> f;
    unsigned live;

    BiquadQuad(Four<Biquad> filters, unsigned liveLanes) : f(filters), live(liveLanes)
    {
        Biquad* const* q = f.at;
        b0 = _mm256_setr_pd(q[0]->b0, q[1]->b0, q[2]->b0, q[3]->b0);
        b1 = _mm256_setr_pd(q[0]->b1, q[1]->b1, q[2]->b1, q[3]->b1);
        b2 = _mm256_setr_pd(q[0]->b2, q[1]->b2, q[2]->b2, q[3]->b2);
        a1 = _mm256_setr_pd(q[0]->a1, q[1]->a1, q[2]->a1, q[3]->a1);
        a2 = _mm256_setr_pd(q[0]->a2, q[1]->a2, q[2]->a2, q[3]->a2);
        s1 = _mm256_setr_pd(q[0]->s1, q[1]->s1, q[2]->s1, q[3]->s1);
        s2 = _mm256_setr_pd(q[0]->s2, q[1]->s2, q[2]->s2, q[3]->s2);
    }

    ~BiquadQuad()
    {
        alignas(32) double first[4];
        alignas(32) double second[4];
        _mm256_store_pd(first, s1);
        _mm256_store_pd(second, s2);
        for (int l = 0; l < 4; ++l)
            if ((live >> l) & 1u)
            {
                f.at[l]->s1 = first[l];
                f.at[l]->s2 = second[l];
            }
    }

    Floats process(Floats input)
    {
        const Doubles x = _mm256_cvtps_pd(input);
        const Doubles y = add(mul(b0, x), s1);
        s1 = add(sub(mul(b1, x), mul(a1, y)), s2);
        s2 = sub(mul(b2, x), mul(a2, y));
        return _mm256_cvtpd_ps(y);
    }
};

// A state-variable step's coefficients in the four lanes.
struct SvfLanes
{
    Floats a1, a2, a3, m0, m1, m2;
};

// State-variable section state, float.
struct SvfQuad
{
    Floats ic1, ic2;
    Four<SvfState> s;
    unsigned live;

    SvfQuad(Four<SvfState> states, unsigned liveLanes) : s(states), live(liveLanes)
    {
        SvfState* const* q = s.at;
        ic1 = _mm_setr_ps(q[0]->ic1eq, q[1]->ic1eq, q[2]->ic1eq, q[3]->ic1eq);
        ic2 = _mm_setr_ps(q[0]->ic2eq, q[1]->ic2eq, q[2]->ic2eq, q[3]->ic2eq);
    }

    ~SvfQuad()
    {
        alignas(16) float first[4];
        alignas(16) float second[4];
        _mm_store_ps(first, ic1);
        _mm_store_ps(second, ic2);
        for (int l = 0; l < 4; ++l)
            if ((live >> l) & 1u)
            {
                s.at[l]->ic1eq = first[l];
                s.at[l]->ic2eq = second[l];
            }
    }

    Floats step(const SvfLanes& c, Floats x)
    {
        Floats band, low;
        core(c.a1, c.a2, c.a3, x, band, low);
        return add(add(mul(c.m0, x), mul(c.m1, band)), mul(c.m2, low));
    }

    void core(Floats a1, Floats a2, Floats a3, Floats x, Floats& band, Floats& low)
    {
        const Floats d = sub(x, ic2);
        band = add(mul(a1, ic1), mul(a2, d));
        low = add(add(ic2, mul(a2, ic1)), mul(a3, d));
        ic1 = sub(mul(_mm_set1_ps(2.0f), band), ic1);
        ic2 = sub(mul(_mm_set1_ps(2.0f), low), ic2);
    }
};

// A tone shelf of each instance: its SvfRamp formed at each fraction (SvfRamp::at, svfFactors),
// or, for an instance whose shelf does not move in this control block, its fixed coefficients.
struct ToneLanes
{
    Floats gFrom, gRise, kFrom, kRise, m0From, m0Rise, m1From, m1Rise, m2From, m2Rise;
    SvfLanes fixed;
    Floats fixedMask;

    static Floats from(float SvfCoeffs::*m, const SvfRamp& first, const SvfRamp& second)
    {
        return byInstance(first.from.*m, second.from.*m);
    }

    static Floats rise(float SvfCoeffs::*m, const SvfRamp& first, const SvfRamp& second)
    {
        return byInstance(first.to.*m - first.from.*m, second.to.*m - second.from.*m);
    }

    ToneLanes(const SvfRamp& first, const SvfFactors& firstFixed, bool firstIsFixed, const SvfRamp& second,
              const SvfFactors& secondFixed, bool secondIsFixed)
        : gFrom(from(&SvfCoeffs::g, first, second)), gRise(rise(&SvfCoeffs::g, first, second)),
          kFrom(from(&SvfCoeffs::k, first, second)), kRise(rise(&SvfCoeffs::k, first, second)),
          m0From(from(&SvfCoeffs::m0, first, second)), m0Rise(rise(&SvfCoeffs::m0, first, second)),
          m1From(from(&SvfCoeffs::m1, first, second)), m1Rise(rise(&SvfCoeffs::m1, first, second)),
          m2From(from(&SvfCoeffs::m2, first, second)), m2Rise(rise(&SvfCoeffs::m2, first, second)),
          fixed{byInstance(firstFixed.a1, secondFixed.a1), byInstance(firstFixed.a2, secondFixed.a2),
                byInstance(firstFixed.a3, secondFixed.a3), byInstance(first.to.m0, second.to.m0),
                byInstance(first.to.m1, second.to.m1), byInstance(first.to.m2, second.to.m2)},
          fixedMask(laneMask(firstIsFixed, secondIsFixed))
    {
    }

    SvfLanes at(Floats e) const
    {
        const Floats g = add(gFrom, mul(gRise, e));
        const Floats k = add(kFrom, mul(kRise, e));
        const Floats a1 = _mm_div_ps(_mm_set1_ps(1.0f), add(mul(add(g, k), g), _mm_set1_ps(1.0f)));
        const Floats a2 = mul(a1, g);
        const Floats a3 = mul(a2, g);
        const Floats m0 = add(m0From, mul(m0Rise, e));
        const Floats m1 = add(m1From, mul(m1Rise, e));
        const Floats m2 = add(m2From, mul(m2Rise, e));
        return {select(fixedMask, fixed.a1, a1), select(fixedMask, fixed.a2, a2), select(fixedMask, fixed.a3, a3),
                select(fixedMask, fixed.m0, m0), select(fixedMask, fixed.m1, m1), select(fixedMask, fixed.m2, m2)};
    }
};

// The droop FIR (DroopFir::process, float) with the trim delay behind it. Every lane's trim is
// equally long, so the four trims run as one ring of vectors: slot j holds what each lane's
// own ring gives out j samples from now, and goes back there at the end.
struct DroopQuad
{
    Floats tap3, tap2, tap1, centre, h0, h1, h2, h3, h4, h5;
    Floats ring[7];
    int length;
    int position = 0;
    int steps = 0;
    Four<DroopRecord> d;

    explicit DroopQuad(Four<DroopRecord> droops) : d(droops)
    {
        DroopRecord* const* q = d.at;
        tap3 = _mm_setr_ps(q[0]->fir.tap3, q[1]->fir.tap3, q[2]->fir.tap3, q[3]->fir.tap3);
        tap2 = _mm_setr_ps(q[0]->fir.tap2, q[1]->fir.tap2, q[2]->fir.tap2, q[3]->fir.tap2);
        tap1 = _mm_setr_ps(q[0]->fir.tap1, q[1]->fir.tap1, q[2]->fir.tap1, q[3]->fir.tap1);
        centre = _mm_setr_ps(q[0]->fir.centreTap, q[1]->fir.centreTap, q[2]->fir.centreTap, q[3]->fir.centreTap);
        h0 = _mm_setr_ps(q[0]->fir.h0, q[1]->fir.h0, q[2]->fir.h0, q[3]->fir.h0);
        h1 = _mm_setr_ps(q[0]->fir.h1, q[1]->fir.h1, q[2]->fir.h1, q[3]->fir.h1);
        h2 = _mm_setr_ps(q[0]->fir.h2, q[1]->fir.h2, q[2]->fir.h2, q[3]->fir.h2);
        h3 = _mm_setr_ps(q[0]->fir.h3, q[1]->fir.h3, q[2]->fir.h3, q[3]->fir.h3);
        h4 = _mm_setr_ps(q[0]->fir.h4, q[1]->fir.h4, q[2]->fir.h4, q[3]->fir.h4);
        h5 = _mm_setr_ps(q[0]->fir.h5, q[1]->fir.h5, q[2]->fir.h5, q[3]->fir.h5);
        length = q[0]->trimLength;
        for (int j = 0; j < length; ++j)
        {
            alignas(16) float slot[4];
            for (int l = 0; l < 4; ++l)
                slot[l] = q[l]->trim[(q[l]->trimIndex + j) % length];
            ring[j] = _mm_load_ps(slot);
        }
    }

    ~DroopQuad()
    {
        const Floats* history[6] = {&h0, &h1, &h2, &h3, &h4, &h5};
        for (int l = 0; l < 4; ++l)
        {
            float* own[6] = {&d.at[l]->fir.h0, &d.at[l]->fir.h1, &d.at[l]->fir.h2,
                             &d.at[l]->fir.h3, &d.at[l]->fir.h4, &d.at[l]->fir.h5};
            for (int i = 0; i < 6; ++i)
            {
                alignas(16) float lanes[4];
                _mm_store_ps(lanes, *history[i]);
                *own[i] = lanes[l];
            }
        }
        if (length <= 0)
            return;
        for (int j = 0; j < length; ++j)
        {
            alignas(16) float slot[4];
            _mm_store_ps(slot, ring[(position + j) % length]);
            for (int l = 0; l < 4; ++l)
                d.at[l]->trim[(d.at[l]->trimIndex + steps + j) % length] = slot[l];
        }
        for (int l = 0; l < 4; ++l)
            d.at[l]->trimIndex = (d.at[l]->trimIndex + steps) % length;
    }

    Floats process(Floats x)
    {
        const Floats y = add(add(add(mul(add(h0, h4), tap2), mul(add(x, h5), tap3)), mul(add(h1, h3), tap1)),
                             mul(h2, centre));
        h5 = h4;
        h4 = h3;
        h3 = h2;
        h2 = h1;
        h1 = h0;
        h0 = x;
        if (length <= 0)
            return y;
        const Floats out = ring[position];
        ring[position] = y;
        if (++position == length)
            position = 0;
        ++steps;
        return out;
    }
};

// SteepHighCut: a one-pole and two state-variable low-passes, float.
struct SteepQuad
{
    Floats G, state, s1a1, s1a2, s1a3, s2a1, s2a2, s2a3;
    SvfQuad section1, section2;
    Four<SteepOnePole> onePole;
    unsigned live;

    static Four<SvfState> sectionStates(ChannelProcessor* const p[2], SteepSection ChannelState::*section)
    {
        const Four<SteepSection> s = channelsOf(p, section);
        return {{&s.at[0]->state, &s.at[1]->state, &s.at[2]->state, &s.at[3]->state}};
    }

    SteepQuad(ChannelProcessor* const p[2], unsigned liveLanes)
        : section1(sectionStates(p, &ChannelState::steepSection1), liveLanes),
          section2(sectionStates(p, &ChannelState::steepSection2), liveLanes),
          onePole(channelsOf(p, &ChannelState::steepOnePole)), live(liveLanes)
    {
        const Four<SteepSection> one = channelsOf(p, &ChannelState::steepSection1);
        const Four<SteepSection> two = channelsOf(p, &ChannelState::steepSection2);
        SteepOnePole* const* q = onePole.at;
        G = _mm_setr_ps(q[0]->G, q[1]->G, q[2]->G, q[3]->G);
        state = _mm_setr_ps(q[0]->state, q[1]->state, q[2]->state, q[3]->state);
        s1a1 = _mm_setr_ps(one.at[0]->a1, one.at[1]->a1, one.at[2]->a1, one.at[3]->a1);
        s1a2 = _mm_setr_ps(one.at[0]->a2, one.at[1]->a2, one.at[2]->a2, one.at[3]->a2);
        s1a3 = _mm_setr_ps(one.at[0]->a3, one.at[1]->a3, one.at[2]->a3, one.at[3]->a3);
        s2a1 = _mm_setr_ps(two.at[0]->a1, two.at[1]->a1, two.at[2]->a1, two.at[3]->a1);
        s2a2 = _mm_setr_ps(two.at[0]->a2, two.at[1]->a2, two.at[2]->a2, two.at[3]->a2);
        s2a3 = _mm_setr_ps(two.at[0]->a3, two.at[1]->a3, two.at[2]->a3, two.at[3]->a3);
    }

    ~SteepQuad()
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, state);
        for (int l = 0; l < 4; ++l)
            if ((live >> l) & 1u)
                onePole.at[l]->state = lanes[l];
    }

    Floats process(Floats x)
    {
        const Floats t = mul(sub(x, state), G);
        const Floats y = add(t, state);
        state = add(y, t);
        Floats band, low;
        section1.core(s1a1, s1a2, s1a3, y, band, low);
        section2.core(s2a1, s2a2, s2a3, low, band, low);
        return low;
    }
};

// GentleHighCut, float.
struct GentleQuad
{
    Floats b0, b1, b2, a1, x1, x2, y1;
    Four<GentleHighCut> f;
    unsigned live;

    GentleQuad(Four<GentleHighCut> filters, unsigned liveLanes) : f(filters), live(liveLanes)
    {
        GentleHighCut* const* q = f.at;
        b0 = _mm_setr_ps(q[0]->b0, q[1]->b0, q[2]->b0, q[3]->b0);
        b1 = _mm_setr_ps(q[0]->b1, q[1]->b1, q[2]->b1, q[3]->b1);
        b2 = _mm_setr_ps(q[0]->b2, q[1]->b2, q[2]->b2, q[3]->b2);
        a1 = _mm_setr_ps(q[0]->a1, q[1]->a1, q[2]->a1, q[3]->a1);
        x1 = _mm_setr_ps(q[0]->x1, q[1]->x1, q[2]->x1, q[3]->x1);
        x2 = _mm_setr_ps(q[0]->x2, q[1]->x2, q[2]->x2, q[3]->x2);
        y1 = _mm_setr_ps(q[0]->y1, q[1]->y1, q[2]->y1, q[3]->y1);
    }

    ~GentleQuad()
    {
        alignas(16) float a[4], b[4], c[4];
        _mm_store_ps(a, x1);
        _mm_store_ps(b, x2);
        _mm_store_ps(c, y1);
        for (int l = 0; l < 4; ++l)
            if ((live >> l) & 1u)
            {
                f.at[l]->x1 = a[l];
                f.at[l]->x2 = b[l];
                f.at[l]->y1 = c[l];
            }
    }

    Floats process(Floats x)
    {
        const Floats y = sub(add(add(mul(b0, x), mul(b1, x1)), mul(b2, x2)), mul(a1, y1));
        x2 = x1;
        x1 = x;
        y1 = y;
        return y;
    }
};

// SixteenHzHighPass, double.
struct SixteenHzQuad
{
    Doubles G, s, a1, a2, a3, ic1, ic2;
    Four<SixteenHzHighPass> f;

    explicit SixteenHzQuad(Four<SixteenHzHighPass> filters) : f(filters)
    {
        SixteenHzHighPass* const* q = f.at;
        G = _mm256_setr_pd(q[0]->G, q[1]->G, q[2]->G, q[3]->G);
        s = _mm256_setr_pd(q[0]->s, q[1]->s, q[2]->s, q[3]->s);
        a1 = _mm256_setr_pd(q[0]->a1, q[1]->a1, q[2]->a1, q[3]->a1);
        a2 = _mm256_setr_pd(q[0]->a2, q[1]->a2, q[2]->a2, q[3]->a2);
        a3 = _mm256_setr_pd(q[0]->a3, q[1]->a3, q[2]->a3, q[3]->a3);
        ic1 = _mm256_setr_pd(q[0]->ic1, q[1]->ic1, q[2]->ic1, q[3]->ic1);
        ic2 = _mm256_setr_pd(q[0]->ic2, q[1]->ic2, q[2]->ic2, q[3]->ic2);
    }

    ~SixteenHzQuad()
    {
        alignas(32) double a[4], b[4], c[4];
        _mm256_store_pd(a, s);
        _mm256_store_pd(b, ic1);
        _mm256_store_pd(c, ic2);
        for (int l = 0; l < 4; ++l)
        {
            f.at[l]->s = a[l];
            f.at[l]->ic1 = b[l];
            f.at[l]->ic2 = c[l];
        }
    }

    Floats process(Floats input)
    {
        const Doubles x = _mm256_cvtps_pd(input);
        const Doubles t = mul(sub(x, s), G);
        const Doubles low = add(s, t);
        s = add(low, t);
        const Doubles h = sub(x, low);
        const Doubles d = sub(h, ic2);
        const Doubles bp = add(mul(a1, ic1), mul(a2, d));
        const Doubles lp = add(add(ic2, mul(a2, ic1)), mul(a3, d));
        ic1 = sub(mul(_mm256_set1_pd(2.0), bp), ic1);
        ic2 = sub(mul(_mm256_set1_pd(2.0), lp), ic2);
        return _mm256_cvtpd_ps(sub(sub(h, bp), lp));
    }
};

// An SvfRamp of each instance formed at a fraction (SvfRamp::at, svfFactors): where a ramp does
// not move, every fraction gives its start exactly, as the channel-pair code forms it once.
struct SvfRampLanes
{
    Floats gFrom, gRise, kFrom, kRise, m0From, m0Rise, m1From, m1Rise, m2From, m2Rise;

    SvfRampLanes(const SvfRamp& first, const SvfRamp& second)
        : gFrom(ToneLanes::from(&SvfCoeffs::g, first, second)), gRise(ToneLanes::rise(&SvfCoeffs::g, first, second)),
          kFrom(ToneLanes::from(&SvfCoeffs::k, first, second)), kRise(ToneLanes::rise(&SvfCoeffs::k, first, second)),
          m0From(ToneLanes::from(&SvfCoeffs::m0, first, second)),
          m0Rise(ToneLanes::rise(&SvfCoeffs::m0, first, second)),
          m1From(ToneLanes::from(&SvfCoeffs::m1, first, second)),
          m1Rise(ToneLanes::rise(&SvfCoeffs::m1, first, second)),
          m2From(ToneLanes::from(&SvfCoeffs::m2, first, second)), m2Rise(ToneLanes::rise(&SvfCoeffs::m2, first, second))
    {
    }

    SvfLanes at(Floats e) const
    {
        const Floats g = add(gFrom, mul(gRise, e));
        const Floats k = add(kFrom, mul(kRise, e));
        const Floats a1 = _mm_div_ps(_mm_set1_ps(1.0f), add(mul(add(g, k), g), _mm_set1_ps(1.0f)));
        const Floats a2 = mul(a1, g);
        const Floats a3 = mul(a2, g);
        return {a1, a2, a3, add(m0From, mul(m0Rise, e)), add(m1From, mul(m1Rise, e)), add(m2From, mul(m2Rise, e))};
    }
};

// The low cut of each instance's run at base-rate sample i, as the run formed it.
SvfLanes lowCutAt(const ChainRun* const runs[2], int i)
{
    const SvfFactors& f = runs[0]->lowCutFactors[i];
    const SvfFactors& g = runs[1]->lowCutFactors[i];
    const SvfCoeffs& c = runs[0]->lowCut[i];
    const SvfCoeffs& d = runs[1]->lowCut[i];
    return {byInstance(f.a1, g.a1), byInstance(f.a2, g.a2), byInstance(f.a3, g.a3),
            byInstance(c.m0, d.m0), byInstance(c.m1, d.m1), byInstance(c.m2, d.m2)};
}

} // namespace

void preKernelQuad(ChannelProcessor* const p[2], const ChainRun* const runs[2], float* const top[4],
                   float operand[4][topMax], float biasAt[2][topMax])
{
    const ChainRun& run = *runs[0];
    BiquadQuad preFilter(channelsOf(p, &ChannelState::preFilter), 15u);
    const Floats polarity = byInstance(runs[0]->polarity, runs[1]->polarity);
    const GainLanes bias(p[0]->bias, p[1]->bias);
    for (int k = 0; k < run.topCount; ++k)
    {
        const float e = static_cast<float>(run.topStart + k + 1) * run.topStep;
        const Floats b = bias.at(_mm_set1_ps(e));
        alignas(16) float biasLanes[4];
        _mm_store_ps(biasLanes, b);
        biasAt[0][k] = biasLanes[0];
        biasAt[1][k] = biasLanes[2];
        const Floats u = preFilter.process(gather(top, k));
        alignas(16) float x[4];
        _mm_store_ps(x, add(mul(u, polarity), b));
        for (int l = 0; l < 4; ++l)
            operand[l][k] = x[l];
    }
}

void postKernelQuad(ChannelProcessor* const p[2], const ChainRun* const runs[2], float* const top[4])
{
    const ChainRun& run = *runs[0];
    const ChannelProcessor& first = *p[0];
    const ChannelProcessor& second = *p[1];
    const bool extraOn[2] = {runs[0]->extraLowPass, runs[1]->extraLowPass};
    const bool steepOn[2] = {first.highCutOn && first.steep, second.highCutOn && second.steep};
    const bool gentleOn[2] = {first.highCutOn && !first.steep, second.highCutOn && !second.steep};
    const unsigned extraLive = laneBits(extraOn[0], extraOn[1]);
    const unsigned steepLive = laneBits(steepOn[0], steepOn[1]);
    const unsigned gentleLive = laneBits(gentleOn[0], gentleOn[1]);
    const Floats extraMask = laneMask(extraOn[0], extraOn[1]);
    const Floats steepMask = laneMask(steepOn[0], steepOn[1]);
    const Floats gentleMask = laneMask(gentleOn[0], gentleOn[1]);

    BiquadQuad postFilter(channelsOf(p, &ChannelState::postFilter), 15u);
    DroopQuad droop(channelsOf(p, &ChannelState::droop));
    BiquadQuad extraLowPass(channelsOf(p, &ChannelState::extraLowPass), extraLive);
    BiquadQuad fixedLowShelf(channelsOf(p, &ChannelState::fixedLowShelf), 15u);
    BiquadQuad fixedHighShelf(channelsOf(p, &ChannelState::fixedHighShelf), 15u);
    SvfQuad toneHighShelf(channelsOf(p, &ChannelState::toneHighShelfState), 15u);
    SvfQuad toneLowShelf(channelsOf(p, &ChannelState::toneLowShelfState), 15u);
    SteepQuad steep(p, steepLive);
    GentleQuad gentle(channelsOf(p, &ChannelState::gentleHighCut), gentleLive);

    const Floats polarity = byInstance(runs[0]->polarity, runs[1]->polarity);
    const GainLanes postGain(first.postGain, second.postGain);
    const GainLanes makeUp(first.makeUp, second.makeUp);
    const ToneLanes toneHigh(first.toneHighShelfRamp, first.toneHighShelfFixed, first.toneFixed,
                             second.toneHighShelfRamp, second.toneHighShelfFixed, second.toneFixed);
    const ToneLanes toneLow(first.toneLowShelfRamp, first.toneLowShelfFixed, first.toneFixed,
                            second.toneLowShelfRamp, second.toneLowShelfFixed, second.toneFixed);
    const bool toneMoves = !(first.toneFixed && second.toneFixed);
    const SvfLanes highFixed = toneHigh.fixed;
    const SvfLanes lowFixed = toneLow.fixed;

    for (int k = 0; k < run.topCount; ++k)
    {
        const Floats e = _mm_set1_ps(static_cast<float>(run.topStart + k + 1) * run.topStep);
        Floats v = mul(mul(gather(top, k), polarity), postGain.at(e));
        v = postFilter.process(v);
        v = droop.process(v);
        if (extraLive != 0)
            v = select(extraMask, extraLowPass.process(v), v);
        v = fixedLowShelf.process(v);
        v = fixedHighShelf.process(v);
        if (toneMoves)
        {
            v = toneHighShelf.step(toneHigh.at(e), v);
            v = toneLowShelf.step(toneLow.at(e), v);
        }
        else
        {
            v = toneHighShelf.step(highFixed, v);
            v = toneLowShelf.step(lowFixed, v);
        }
        v = mul(v, makeUp.at(e));
        if (steepLive != 0 || gentleLive != 0)
        {
            Floats cut = v;
            if (steepLive != 0)
                cut = select(steepMask, steep.process(v), cut);
            if (gentleLive != 0)
                cut = select(gentleMask, gentle.process(v), cut);
            v = cut;
        }
        scatter(top, k, v);
    }
}

void meterPathQuad(ChannelProcessor* const p[2], const ChainRun* const runs[2], const float* const input[2])
{
    const ChainRun& run = *runs[0];
    const bool lowCutOn[2] = {p[0]->lowCutOn, p[1]->lowCutOn};
    const bool highCutOn[2] = {p[0]->highCutOn, p[1]->highCutOn};
    const unsigned lowCutLive = laneBits(lowCutOn[0], lowCutOn[1]);
    const unsigned highCutLive = laneBits(highCutOn[0], highCutOn[1]);
    const Floats lowCutMask = laneMask(lowCutOn[0], lowCutOn[1]);
    const Floats highCutMask = laneMask(highCutOn[0], highCutOn[1]);
    SvfQuad lowCut(channelsOf(p, &ChannelState::meterLowCutState), lowCutLive);
    SvfQuad highShelfState(channelsOf(p, &ChannelState::meterToneHighShelfState), 15u);
    SvfQuad lowShelfState(channelsOf(p, &ChannelState::meterToneLowShelfState), 15u);
    SvfQuad highCutState(channelsOf(p, &ChannelState::meterHighCutState), highCutLive);
    const Four<LoudnessFilter> weighting = channelsOf(p, &ChannelState::meterKWeighting);
    const auto sections = [&weighting](Biquad LoudnessFilter::*section) {
        return Four<Biquad>{{&(weighting.at[0]->*section), &(weighting.at[1]->*section),
                             &(weighting.at[2]->*section), &(weighting.at[3]->*section)}};
    };
    BiquadQuad shelf(sections(&LoudnessFilter::shelf), 15u);
    BiquadQuad highPass(sections(&LoudnessFilter::highPass), 15u);
    BiquadQuad lowPass(sections(&LoudnessFilter::lowPass), 15u);
    const SvfRampLanes highShelfRamp(p[0]->meterToneHighShelfRamp, p[1]->meterToneHighShelfRamp);
    const SvfRampLanes lowShelfRamp(p[0]->meterToneLowShelfRamp, p[1]->meterToneLowShelfRamp);
    const SvfRampLanes highCutRamp(p[0]->meterHighCutRamp, p[1]->meterHighCutRamp);
    const GainLanes makeUp(p[0]->makeUp, p[1]->makeUp);
    for (int i = 0; i < run.n; ++i)
    {
        const Floats e = _mm_set1_ps(run.fraction[i]);
        Floats x = _mm_setr_ps(input[0][i], input[1][i], input[0][i], input[1][i]);
        if (lowCutLive != 0)
            x = select(lowCutMask, lowCut.step(lowCutAt(runs, i), x), x);
        x = highShelfState.step(highShelfRamp.at(e), x);
        x = lowShelfState.step(lowShelfRamp.at(e), x);
        x = mul(x, makeUp.at(e));
        if (highCutLive != 0)
            x = select(highCutMask, highCutState.step(highCutRamp.at(e), x), x);
        const Floats y = lowPass.process(highPass.process(shelf.process(x)));
        alignas(16) float power[4];
        _mm_store_ps(power, mul(mul(y, _mm_set1_ps(0.5f)), y));
        for (int k = 0; k < 2; ++k)
        {
            float sum = 0.0f;
            sum = sum + power[2 * k];
            sum = sum + power[2 * k + 1];
            p[k]->eqPower[i] = sum;
        }
    }
}

void outputFiltersQuad(ChannelProcessor* const p[2], const ChainRun* const runs[2],
                       const float down[4][ChainRun::maxRun], float highPassed[4][ChainRun::maxRun],
                       const float dryDelayed[2][ChainRun::maxRun], float dryHighPassed[4][ChainRun::maxRun])
{
    SixteenHzQuad outputHighPass(channelsOf(p, &ChannelState::outputHighPass));
    BiquadQuad dryInputHighPass(channelsOf(p, &ChannelState::dryInputHighPass), 15u);
    SixteenHzQuad dryOutputHighPass(channelsOf(p, &ChannelState::dryOutputHighPass));
    for (int i = 0; i < runs[0]->n; ++i)
    {
        alignas(16) float w[4];
        _mm_store_ps(w, outputHighPass.process(_mm_setr_ps(down[0][i], down[1][i], down[2][i], down[3][i])));
        const Floats dry = _mm_setr_ps(dryDelayed[0][i], dryDelayed[1][i], dryDelayed[0][i], dryDelayed[1][i]);
        alignas(16) float d[4];
        _mm_store_ps(d, dryOutputHighPass.process(dryInputHighPass.process(dry)));
        for (int l = 0; l < 4; ++l)
        {
            highPassed[l][i] = w[l];
            dryHighPassed[l][i] = d[l];
        }
    }
}

} // namespace brindlow

#endif
