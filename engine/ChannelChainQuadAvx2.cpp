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

#include <type_traits>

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

// A member of the four in the four lanes, and back into the lanes in `live`.
template <class T, class M>
Floats floatsOf(const Four<T>& f, M member)
{
    return _mm_setr_ps(f.at[0]->*member, f.at[1]->*member, f.at[2]->*member, f.at[3]->*member);
}

template <class T, class M>
Doubles doublesOf(const Four<T>& f, M member)
{
    return _mm256_setr_pd(f.at[0]->*member, f.at[1]->*member, f.at[2]->*member, f.at[3]->*member);
}

void storeVector(float* to, Floats v)
{
    _mm_store_ps(to, v);
}

void storeVector(double* to, Doubles v)
{
    _mm256_store_pd(to, v);
}

template <class T, class M, class V>
void storeLanes(const Four<T>& f, M member, V v, unsigned live = 15u)
{
    alignas(32) std::remove_reference_t<decltype(f.at[0]->*member)> lanes[4];
    storeVector(lanes, v);
    for (int l = 0; l < 4; ++l)
        if ((live >> l) & 1u)
            f.at[l]->*member = lanes[l];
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

    BiquadQuad(Four<Biquad> filters, unsigned liveLanes)
        : b0(doublesOf(filters, &Biquad::b0)), b1(doublesOf(filters, &Biquad::b1)), b2(doublesOf(filters, &Biquad::b2)),
          a1(doublesOf(filters, &Biquad::a1)), a2(doublesOf(filters, &Biquad::a2)), s1(doublesOf(filters, &Biquad::s1)),
          s2(doublesOf(filters, &Biquad::s2)), f(filters), live(liveLanes)
    {
    }

    ~BiquadQuad()
    {
        storeLanes(f, &Biquad::s1, s1, live);
        storeLanes(f, &Biquad::s2, s2, live);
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

    SvfQuad(Four<SvfState> states, unsigned liveLanes)
        : ic1(floatsOf(states, &SvfState::ic1eq)), ic2(floatsOf(states, &SvfState::ic2eq)), s(states), live(liveLanes)
    {
    }

    ~SvfQuad()
    {
        storeLanes(s, &SvfState::ic1eq, ic1, live);
        storeLanes(s, &SvfState::ic2eq, ic2, live);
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

// An SvfRamp of each instance formed at a fraction (SvfRamp::at, svfFactors): where a ramp does
// not move, every fraction gives its start exactly, as the channel-pair code forms it once.
struct SvfRampLanes
{
    Floats gFrom, gRise, kFrom, kRise, m0From, m0Rise, m1From, m1Rise, m2From, m2Rise;

    static Floats from(float SvfCoeffs::*m, const SvfRamp& first, const SvfRamp& second)
    {
        return byInstance(first.from.*m, second.from.*m);
    }

    static Floats rise(float SvfCoeffs::*m, const SvfRamp& first, const SvfRamp& second)
    {
        return byInstance(first.to.*m - first.from.*m, second.to.*m - second.from.*m);
    }

    SvfRampLanes(const SvfRamp& first, const SvfRamp& second)
        : gFrom(from(&SvfCoeffs::g, first, second)), gRise(rise(&SvfCoeffs::g, first, second)),
          kFrom(from(&SvfCoeffs::k, first, second)), kRise(rise(&SvfCoeffs::k, first, second)),
          m0From(from(&SvfCoeffs::m0, first, second)), m0Rise(rise(&SvfCoeffs::m0, first, second)),
          m1From(from(&SvfCoeffs::m1, first, second)), m1Rise(rise(&SvfCoeffs::m1, first, second)),
          m2From(from(&SvfCoeffs::m2, first, second)), m2Rise(rise(&SvfCoeffs::m2, first, second))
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

// A tone shelf of each instance: its ramp formed at each fraction, or, for an instance whose
// shelf does not move in this control block, its fixed coefficients.
struct ToneLanes
{
    SvfRampLanes ramp;
    SvfLanes fixed;
    Floats fixedMask;

    ToneLanes(const SvfRamp& first, const SvfFactors& firstFixed, bool firstIsFixed, const SvfRamp& second,
              const SvfFactors& secondFixed, bool secondIsFixed)
        : ramp(first, second),
          fixed{byInstance(firstFixed.a1, secondFixed.a1), byInstance(firstFixed.a2, secondFixed.a2),
                byInstance(firstFixed.a3, secondFixed.a3), byInstance(first.to.m0, second.to.m0),
                byInstance(first.to.m1, second.to.m1), byInstance(first.to.m2, second.to.m2)},
          fixedMask(laneMask(firstIsFixed, secondIsFixed))
    {
    }

    SvfLanes at(Floats e) const
    {
        const SvfLanes c = ramp.at(e);
        return {select(fixedMask, fixed.a1, c.a1), select(fixedMask, fixed.a2, c.a2),
                select(fixedMask, fixed.a3, c.a3), select(fixedMask, fixed.m0, c.m0),
                select(fixedMask, fixed.m1, c.m1), select(fixedMask, fixed.m2, c.m2)};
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
        const Four<DroopFir> fir{{&q[0]->fir, &q[1]->fir, &q[2]->fir, &q[3]->fir}};
        tap3 = floatsOf(fir, &DroopFir::tap3);
        tap2 = floatsOf(fir, &DroopFir::tap2);
        tap1 = floatsOf(fir, &DroopFir::tap1);
        centre = floatsOf(fir, &DroopFir::centreTap);
        h0 = floatsOf(fir, &DroopFir::h0);
        h1 = floatsOf(fir, &DroopFir::h1);
        h2 = floatsOf(fir, &DroopFir::h2);
        h3 = floatsOf(fir, &DroopFir::h3);
        h4 = floatsOf(fir, &DroopFir::h4);
        h5 = floatsOf(fir, &DroopFir::h5);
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
        const Four<DroopFir> fir{{&d.at[0]->fir, &d.at[1]->fir, &d.at[2]->fir, &d.at[3]->fir}};
        storeLanes(fir, &DroopFir::h0, h0);
        storeLanes(fir, &DroopFir::h1, h1);
        storeLanes(fir, &DroopFir::h2, h2);
        storeLanes(fir, &DroopFir::h3, h3);
        storeLanes(fir, &DroopFir::h4, h4);
        storeLanes(fir, &DroopFir::h5, h5);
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
        G = floatsOf(onePole, &SteepOnePole::G);
        state = floatsOf(onePole, &SteepOnePole::state);
        s1a1 = floatsOf(one, &SteepSection::a1);
        s1a2 = floatsOf(one, &SteepSection::a2);
        s1a3 = floatsOf(one, &SteepSection::a3);
        s2a1 = floatsOf(two, &SteepSection::a1);
        s2a2 = floatsOf(two, &SteepSection::a2);
        s2a3 = floatsOf(two, &SteepSection::a3);
    }

    ~SteepQuad() { storeLanes(onePole, &SteepOnePole::state, state, live); }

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

    GentleQuad(Four<GentleHighCut> filters, unsigned liveLanes)
        : b0(floatsOf(filters, &GentleHighCut::b0)), b1(floatsOf(filters, &GentleHighCut::b1)),
          b2(floatsOf(filters, &GentleHighCut::b2)), a1(floatsOf(filters, &GentleHighCut::a1)),
          x1(floatsOf(filters, &GentleHighCut::x1)), x2(floatsOf(filters, &GentleHighCut::x2)),
          y1(floatsOf(filters, &GentleHighCut::y1)), f(filters), live(liveLanes)
    {
    }

    ~GentleQuad()
    {
        storeLanes(f, &GentleHighCut::x1, x1, live);
        storeLanes(f, &GentleHighCut::x2, x2, live);
        storeLanes(f, &GentleHighCut::y1, y1, live);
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

    explicit SixteenHzQuad(Four<SixteenHzHighPass> filters)
        : G(doublesOf(filters, &SixteenHzHighPass::G)), s(doublesOf(filters, &SixteenHzHighPass::s)),
          a1(doublesOf(filters, &SixteenHzHighPass::a1)), a2(doublesOf(filters, &SixteenHzHighPass::a2)),
          a3(doublesOf(filters, &SixteenHzHighPass::a3)), ic1(doublesOf(filters, &SixteenHzHighPass::ic1)),
          ic2(doublesOf(filters, &SixteenHzHighPass::ic2)), f(filters)
    {
    }

    ~SixteenHzQuad()
    {
        storeLanes(f, &SixteenHzHighPass::s, s);
        storeLanes(f, &SixteenHzHighPass::ic1, ic1);
        storeLanes(f, &SixteenHzHighPass::ic2, ic2);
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
                   float* const operand[4], float* const biasAt[2])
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
    // A run forms its low cut only when it is on; the lanes of an instance without one compute the
    // other's and drop the result, so they never read coefficients nobody formed.
    const ChainRun* const lowCutRuns[2] = {lowCutOn[0] ? runs[0] : runs[1], lowCutOn[1] ? runs[1] : runs[0]};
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
            x = select(lowCutMask, lowCut.step(lowCutAt(lowCutRuns, i), x), x);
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
