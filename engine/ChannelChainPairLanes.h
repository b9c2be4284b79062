#pragma once

// The chain of ChannelProcessor::process with its two channels in SSE2 lanes: lane 0 the left
// channel, lane 1 the right, the other two lanes zero. Every filter here is the one of the
// channel-by-channel code with the same operations in the same order, each lane rounding as the
// scalar code does (float and double lanes, conversions between them as static_cast does), so
// the two give the same bits. The channels share no running state, so doing them side by side
// instead of one after the other changes nothing but the speed. Where control differs between
// the channels (the droop trim, the delay rings) the lanes are split for that step.
//
// Included by ChannelChainLanes.cpp (the baseline build) and ChannelChainLanesAvx2.cpp (the same
// code for AVX2, whose three-operand forms spare most of the register copies of the filters'
// recursions): everything here has internal linkage in each, so no function compiled for AVX2
// can stand in for a baseline one at link time. For the same reason the code here must inline
// every inline function of another file it calls (the AVX2 objects define no shared symbol:
// tests/engine/CMakeLists.txt checks them).

#include "ChannelChain.h"

#include <emmintrin.h>

#include <algorithm>

namespace brindlow {
namespace {

using Floats = __m128;   // lanes 0 and 1: left and right
using Doubles = __m128d; // lanes 0 and 1: left and right

Floats pairOf(float left, float right)
{
    return _mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right));
}

float left(Floats v)
{
    return _mm_cvtss_f32(v);
}

float right(Floats v)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
}

Floats all(float v)
{
    return _mm_setr_ps(v, v, 0.0f, 0.0f);
}

Doubles pairOf(double leftValue, double rightValue)
{
    return _mm_setr_pd(leftValue, rightValue);
}

double left(Doubles v)
{
    return _mm_cvtsd_f64(v);
}

double right(Doubles v)
{
    return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}

Floats add(Floats a, Floats b) { return _mm_add_ps(a, b); }
Floats sub(Floats a, Floats b) { return _mm_sub_ps(a, b); }
Floats mul(Floats a, Floats b) { return _mm_mul_ps(a, b); }
Doubles add(Doubles a, Doubles b) { return _mm_add_pd(a, b); }
Doubles sub(Doubles a, Doubles b) { return _mm_sub_pd(a, b); }
Doubles mul(Doubles a, Doubles b) { return _mm_mul_pd(a, b); }

// Biquad: transposed direct form II in double, the output handed on as a float.
struct BiquadPair
{
    Doubles b0, b1, b2, a1, a2, s1, s2;
    Biquad* l;
    Biquad* r;

    BiquadPair(Biquad& leftFilter, Biquad& rightFilter) : l(&leftFilter), r(&rightFilter)
    {
        b0 = pairOf(l->b0, r->b0);
        b1 = pairOf(l->b1, r->b1);
        b2 = pairOf(l->b2, r->b2);
        a1 = pairOf(l->a1, r->a1);
        a2 = pairOf(l->a2, r->a2);
        s1 = pairOf(l->s1, r->s1);
        s2 = pairOf(l->s2, r->s2);
    }

    ~BiquadPair()
    {
        l->s1 = left(s1);
        r->s1 = right(s1);
        l->s2 = left(s2);
        r->s2 = right(s2);
    }

    Floats process(Floats input)
    {
        const Doubles x = _mm_cvtps_pd(input);
        const Doubles y = add(mul(b0, x), s1);
        s1 = add(sub(mul(b1, x), mul(a1, y)), s2);
        s2 = sub(mul(b2, x), mul(a2, y));
        return _mm_cvtpd_ps(y);
    }
};

// State-variable section state; the coefficients come with each step.
struct SvfPair
{
    Floats ic1, ic2;
    SvfState* l;
    SvfState* r;

    SvfPair(SvfState& leftState, SvfState& rightState) : l(&leftState), r(&rightState)
    {
        ic1 = pairOf(l->ic1eq, r->ic1eq);
        ic2 = pairOf(l->ic2eq, r->ic2eq);
    }

    ~SvfPair()
    {
        l->ic1eq = left(ic1);
        r->ic1eq = right(ic1);
        l->ic2eq = left(ic2);
        r->ic2eq = right(ic2);
    }

    // A step's coefficients in both lanes, for a loop that holds them over a whole run.
    struct Lanes
    {
        Floats a1, a2, a3, m0, m1, m2;
    };

    static Lanes lanesOf(const SvfFactors& f, const SvfCoeffs& c)
    {
        return {all(f.a1), all(f.a2), all(f.a3), all(c.m0), all(c.m1), all(c.m2)};
    }

    // svfStep with coefficients shared by both channels.
    Floats step(const SvfFactors& f, const SvfCoeffs& c, Floats x) { return step(lanesOf(f, c), x); }

    Floats step(const Lanes& c, Floats x)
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
        ic1 = sub(mul(all(2.0f), band), ic1);
        ic2 = sub(mul(all(2.0f), low), ic2);
    }
};

// The droop FIR (DroopFir::process in both lanes, float) with the trim delay behind it: in the
// lanes too where both channels' trims have the same length and position (as the two channels of
// an instance always have), else per channel. Per sample, inside the chain's one loop: the
// recursive filters around it then overlap from sample to sample, where a pass of each filter
// over the run would wait on each recursion.
struct DroopPair
{
    Floats tap3, tap2, tap1, centre, h0, h1, h2, h3, h4, h5;
    DroopRecord* l;
    DroopRecord* r;
    bool together;
    int trimLength = 0;
    int trimIndex = 0;
    Floats trim[7];

    DroopPair(DroopRecord& leftDroop, DroopRecord& rightDroop)
        : l(&leftDroop), r(&rightDroop),
          together(l->trimLength == r->trimLength && l->trimIndex == r->trimIndex && l->trimLength <= 7)
    {
        if (together && l->trimLength > 0)
        {
            trimLength = l->trimLength;
            trimIndex = l->trimIndex;
            for (int k = 0; k < trimLength; ++k)
                trim[k] = pairOf(l->trim[k], r->trim[k]);
        }
        tap3 = pairOf(l->fir.tap3, r->fir.tap3);
        tap2 = pairOf(l->fir.tap2, r->fir.tap2);
        tap1 = pairOf(l->fir.tap1, r->fir.tap1);
        centre = pairOf(l->fir.centreTap, r->fir.centreTap);
        h0 = pairOf(l->fir.h0, r->fir.h0);
        h1 = pairOf(l->fir.h1, r->fir.h1);
        h2 = pairOf(l->fir.h2, r->fir.h2);
        h3 = pairOf(l->fir.h3, r->fir.h3);
        h4 = pairOf(l->fir.h4, r->fir.h4);
        h5 = pairOf(l->fir.h5, r->fir.h5);
    }

    ~DroopPair()
    {
        const Floats* history[6] = {&h0, &h1, &h2, &h3, &h4, &h5};
        float* leftHistory[6] = {&l->fir.h0, &l->fir.h1, &l->fir.h2, &l->fir.h3, &l->fir.h4, &l->fir.h5};
        float* rightHistory[6] = {&r->fir.h0, &r->fir.h1, &r->fir.h2, &r->fir.h3, &r->fir.h4, &r->fir.h5};
        for (int i = 0; i < 6; ++i)
        {
            *leftHistory[i] = left(*history[i]);
            *rightHistory[i] = right(*history[i]);
        }
        if (trimLength > 0)
        {
            for (int k = 0; k < trimLength; ++k)
            {
                l->trim[k] = left(trim[k]);
                r->trim[k] = right(trim[k]);
            }
            l->trimIndex = r->trimIndex = trimIndex;
        }
    }

    // trimmedTogether: the caller knows that `together` holds and the trim has a length.
    template <bool trimmedTogether = false>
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
        if (trimmedTogether || together)
        {
            // DroopRecord::delayedByTrim in both lanes.
            if (!trimmedTogether && trimLength <= 0)
                return y;
            const Floats out = trim[trimIndex];
            trim[trimIndex] = y;
            if (++trimIndex == trimLength)
                trimIndex = 0;
            return out;
        }
        return pairOf(l->delayedByTrim(left(y)), r->delayedByTrim(right(y)));
    }
};

// SteepHighCut: a one-pole and two state-variable low-passes, float.
struct SteepPair
{
    Floats G, state, s1a1, s1a2, s1a3, s2a1, s2a2, s2a3;
    SvfPair section1, section2;
    ChannelState* l;
    ChannelState* r;

    SteepPair(ChannelState& leftChannel, ChannelState& rightChannel)
        : section1(leftChannel.steepSection1.state, rightChannel.steepSection1.state),
          section2(leftChannel.steepSection2.state, rightChannel.steepSection2.state), l(&leftChannel), r(&rightChannel)
    {
        G = pairOf(l->steepOnePole.G, r->steepOnePole.G);
        state = pairOf(l->steepOnePole.state, r->steepOnePole.state);
        s1a1 = pairOf(l->steepSection1.a1, r->steepSection1.a1);
        s1a2 = pairOf(l->steepSection1.a2, r->steepSection1.a2);
        s1a3 = pairOf(l->steepSection1.a3, r->steepSection1.a3);
        s2a1 = pairOf(l->steepSection2.a1, r->steepSection2.a1);
        s2a2 = pairOf(l->steepSection2.a2, r->steepSection2.a2);
        s2a3 = pairOf(l->steepSection2.a3, r->steepSection2.a3);
    }

    ~SteepPair()
    {
        l->steepOnePole.state = left(state);
        r->steepOnePole.state = right(state);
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
struct GentlePair
{
    Floats b0, b1, b2, a1, x1, x2, y1;
    GentleHighCut* l;
    GentleHighCut* r;

    GentlePair(GentleHighCut& leftFilter, GentleHighCut& rightFilter) : l(&leftFilter), r(&rightFilter)
    {
        b0 = pairOf(l->b0, r->b0);
        b1 = pairOf(l->b1, r->b1);
        b2 = pairOf(l->b2, r->b2);
        a1 = pairOf(l->a1, r->a1);
        x1 = pairOf(l->x1, r->x1);
        x2 = pairOf(l->x2, r->x2);
        y1 = pairOf(l->y1, r->y1);
    }

    ~GentlePair()
    {
        l->x1 = left(x1);
        r->x1 = right(x1);
        l->x2 = left(x2);
        r->x2 = right(x2);
        l->y1 = left(y1);
        r->y1 = right(y1);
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
struct SixteenHzPair
{
    Doubles G, s, a1, a2, a3, ic1, ic2;
    SixteenHzHighPass* l;
    SixteenHzHighPass* r;

    SixteenHzPair(SixteenHzHighPass& leftFilter, SixteenHzHighPass& rightFilter) : l(&leftFilter), r(&rightFilter)
    {
        G = pairOf(l->G, r->G);
        s = pairOf(l->s, r->s);
        a1 = pairOf(l->a1, r->a1);
        a2 = pairOf(l->a2, r->a2);
        a3 = pairOf(l->a3, r->a3);
        ic1 = pairOf(l->ic1, r->ic1);
        ic2 = pairOf(l->ic2, r->ic2);
    }

    ~SixteenHzPair()
    {
        l->s = left(s);
        r->s = right(s);
        l->ic1 = left(ic1);
        r->ic1 = right(ic1);
        l->ic2 = left(ic2);
        r->ic2 = right(ic2);
    }

    Floats process(Floats input)
    {
        const Doubles x = _mm_cvtps_pd(input);
        const Doubles t = mul(sub(x, s), G);
        const Doubles low = add(s, t);
        s = add(low, t);
        const Doubles h = sub(x, low);
        const Doubles d = sub(h, ic2);
        const Doubles bp = add(mul(a1, ic1), mul(a2, d));
        const Doubles lp = add(add(ic2, mul(a2, ic1)), mul(a3, d));
        ic1 = sub(mul(_mm_set1_pd(2.0), bp), ic1);
        ic2 = sub(mul(_mm_set1_pd(2.0), lp), ic2);
        return _mm_cvtpd_ps(sub(sub(h, bp), lp));
    }
};

// Whether ramp.at(e) can differ between two fractions e > 0 of a run: not when every member's
// rise is exactly zero, as then each is from + 0 whatever e is.
bool rampMoves(const SvfRamp& ramp)
{
    const SvfCoeffs& a = ramp.from;
    const SvfCoeffs& b = ramp.to;
    return !(b.g - a.g == 0.0f && b.k - a.k == 0.0f && b.m0 - a.m0 == 0.0f && b.m1 - a.m1 == 0.0f
             && b.m2 - a.m2 == 0.0f);
}

// The same for a gain ramp: with a rise of exactly zero, from + 0 · e is the same at every e.
bool rampMoves(const GainRamp& ramp)
{
    return !(ramp.to - ramp.from == 0.0f);
}

// ramp.at(e) at the run's oversampled samples k < topCount, e = (topStart + k + 1) · topStep as
// the loops form it, four samples at a time with each lane's operations those of GainRamp::at;
// fills out up to the next multiple of four (within the run's ChainRun::maxRun · 8).
void rampAtTop(const GainRamp& ramp, const ChainRun& run, float* out)
{
    const Floats step = _mm_set1_ps(run.topStep);
    const Floats from = _mm_set1_ps(ramp.from);
    const Floats rise = _mm_set1_ps(ramp.to - ramp.from);
    for (int k = 0; k < run.topCount; k += 4)
    {
        const __m128i index = _mm_add_epi32(_mm_set1_epi32(run.topStart + k + 1), _mm_setr_epi32(0, 1, 2, 3));
        _mm_storeu_ps(out + k, add(from, mul(rise, mul(_mm_cvtepi32_ps(index), step))));
    }
}

// The meter path of every base-rate sample of the run.
void meterPath(ChannelProcessor& p, const ChainRun& run, const float* const input[2])
{
    ChannelState& L = p.channels[0];
    ChannelState& R = p.channels[1];
    SvfPair lowCut(L.meterLowCutState, R.meterLowCutState);
    SvfPair highShelfState(L.meterToneHighShelfState, R.meterToneHighShelfState);
    SvfPair lowShelfState(L.meterToneLowShelfState, R.meterToneLowShelfState);
    SvfPair highCutState(L.meterHighCutState, R.meterHighCutState);
    BiquadPair shelf(L.meterKWeighting.shelf, R.meterKWeighting.shelf);
    BiquadPair highPass(L.meterKWeighting.highPass, R.meterKWeighting.highPass);
    BiquadPair lowPass(L.meterKWeighting.lowPass, R.meterKWeighting.lowPass);
    // Read once: the stores of the meter's powers would have them read again for every sample.
    const SvfRamp highShelfRamp = p.meterToneHighShelfRamp;
    const SvfRamp lowShelfRamp = p.meterToneLowShelfRamp;
    const SvfRamp highCutRamp = p.meterHighCutRamp;
    const GainRamp makeUp = p.makeUp;
    const bool lowCutOn = p.lowCutOn;
    const bool highCutOn = p.highCutOn;
    // A ramp that does not move gives the same coefficients at every sample of the run: formed
    // once for the first.
    const bool highShelfMoves = rampMoves(highShelfRamp);
    const bool lowShelfMoves = rampMoves(lowShelfRamp);
    const bool highCutMoves = rampMoves(highCutRamp);
    // Spread over the lanes where they are formed, so that fixed ones are spread only once (with
    // pairOf: all() compiles here to a register move that this machine's valgrind cannot decode).
    auto lanesAt = [](const SvfRamp& ramp, float e) {
        const SvfCoeffs c = ramp.at(e);
        const SvfFactors f = svfFactors(c.g, c.k);
        return SvfPair::Lanes{pairOf(f.a1, f.a1), pairOf(f.a2, f.a2), pairOf(f.a3, f.a3),
                              pairOf(c.m0, c.m0), pairOf(c.m1, c.m1), pairOf(c.m2, c.m2)};
    };
    SvfPair::Lanes highShelf = lanesAt(highShelfRamp, run.fraction[0]);
    SvfPair::Lanes lowShelf = lanesAt(lowShelfRamp, run.fraction[0]);
    SvfPair::Lanes highCut = lanesAt(highCutRamp, run.fraction[0]);
    for (int i = 0; i < run.n; ++i)
    {
        const float e = run.fraction[i];
        if (highShelfMoves)
            highShelf = lanesAt(highShelfRamp, e);
        if (lowShelfMoves)
            lowShelf = lanesAt(lowShelfRamp, e);
        const float gain = makeUp.at(e);
        if (highCutMoves)
            highCut = lanesAt(highCutRamp, e);
        Floats x = pairOf(input[0][i], input[1][i]);
        if (lowCutOn)
            x = lowCut.step(run.lowCutFactors[i], run.lowCut[i], x);
        x = highShelfState.step(highShelf, x);
        x = lowShelfState.step(lowShelf, x);
        x = mul(x, all(gain));
        if (highCutOn)
            x = highCutState.step(highCut, x);
        const Floats y = lowPass.process(highPass.process(shelf.process(x)));
        const Floats power = mul(mul(y, all(0.5f)), y);
        float sum = 0.0f;
        sum = sum + left(power);
        sum = sum + right(power);
        p.eqPower[i] = sum;
    }
}

// Base-rate input stage: input high-pass, low cut and drive.
void inputStage(ChannelProcessor& p, const ChainRun& run, const float* const input[2], float base[2][ChainRun::maxRun])
{
    ChannelState& L = p.channels[0];
    ChannelState& R = p.channels[1];
    BiquadPair highPass(L.inputHighPass, R.inputHighPass);
    SvfPair lowCut(L.lowCutState, R.lowCutState);
    // Read once: the stores to the run's floats would have them read again for every sample.
    const GainRamp driveGain = p.driveGain;
    const bool lowCutOn = p.lowCutOn;
    for (int i = 0; i < run.n; ++i)
    {
        Floats y = highPass.process(pairOf(input[0][i], input[1][i]));
        if (lowCutOn)
            y = lowCut.step(run.lowCutFactors[i], run.lowCut[i], y);
        y = mul(y, all(driveGain.at(run.fraction[i])));
        base[0][i] = left(y);
        base[1][i] = right(y);
    }
}

// The oversampled samples before the kernel: pre-filter, polarity and bias.
void preKernel(ChannelProcessor& p, const ChainRun& run, float* top[2], float operand[2][ChainRun::maxRun * 8],
               float biasAt[ChainRun::maxRun * 8])
{
    BiquadPair preFilter(p.channels[0].preFilter, p.channels[1].preFilter);
    const Floats polarity = all(run.polarity);
    const GainRamp bias = p.bias; // read once, as in the loops below
    const bool biasMoves = rampMoves(bias);
    const float fixedBias = bias.at(static_cast<float>(run.topStart + 1) * run.topStep);
    if (biasMoves)
        rampAtTop(bias, run, biasAt);
    for (int k = 0; k < run.topCount; ++k)
    {
        const Floats u = preFilter.process(pairOf(top[0][k], top[1][k]));
        if (!biasMoves)
            biasAt[k] = fixedBias;
        const Floats x = add(mul(u, polarity), all(biasAt[k]));
        operand[0][k] = left(x);
        operand[1][k] = right(x);
    }
}

// The oversampled samples after the kernel, in place: post gain, post filter, droop, the style's
// fixed filters, tone, make-up and high cut, all in one loop so that their recursions overlap.
void postKernel(ChannelProcessor& p, const ChainRun& run, float* top[2])
{
    ChannelState& L = p.channels[0];
    ChannelState& R = p.channels[1];
    BiquadPair postFilter(L.postFilter, R.postFilter);
    DroopPair droop(L.droop, R.droop);
    BiquadPair extraLowPass(L.extraLowPass, R.extraLowPass);
    BiquadPair fixedLowShelf(L.fixedLowShelf, R.fixedLowShelf);
    BiquadPair fixedHighShelf(L.fixedHighShelf, R.fixedHighShelf);
    SvfPair toneHighShelf(L.toneHighShelfState, R.toneHighShelfState);
    SvfPair toneLowShelf(L.toneLowShelfState, R.toneLowShelfState);
    SteepPair steep(L, R);
    GentlePair gentle(L.gentleHighCut, R.gentleHighCut);
    const Floats polarity = all(run.polarity);
    // The controls read (and the fixed tone coefficients spread over the lanes) once: inside the
    // loop the stores to the run's floats would make the compiler read them again for every sample.
    const GainRamp postGain = p.postGain;
    const GainRamp makeUp = p.makeUp;
    const SvfRamp toneHighRamp = p.toneHighShelfRamp;
    const SvfRamp toneLowRamp = p.toneLowShelfRamp;
    const bool extraLowPassOn = run.extraLowPass;
    const bool highCutOn = p.highCutOn;
    const bool steepHighCut = p.steep;
    const bool toneFixed = p.toneFixed;
    const SvfPair::Lanes toneHighFixed =
        toneFixed ? SvfPair::lanesOf(p.toneHighShelfFixed, p.toneHighShelfRamp.to) : SvfPair::Lanes{};
    const SvfPair::Lanes toneLowFixed =
        toneFixed ? SvfPair::lanesOf(p.toneLowShelfFixed, p.toneLowShelfRamp.to) : SvfPair::Lanes{};
    // Gains that do not move in this control block, formed once.
    const bool postGainMoves = rampMoves(postGain);
    const bool makeUpMoves = rampMoves(makeUp);
    const bool gainsMove = postGainMoves || makeUpMoves;
    const float firstE = static_cast<float>(run.topStart + 1) * run.topStep;
    const Floats fixedPostGain = all(postGain.at(firstE));
    const Floats fixedMakeUp = all(makeUp.at(firstE));
    // The common case (fixed tone and make-up, the droop's trim in the lanes) in copies of the
    // loop with the remaining switches fixed, so that a run's samples test none of them; the loop
    // after it takes every case. A moving post gain (an automated bias) has copies of its own
    // that form it per sample as the loop after it does.
    // Inlined: out of line, the filters' states would go through memory at every sample.
    float movingPostGain[ChainRun::maxRun * 8];
    auto commonLoop = [&]<bool postGainMoving, bool withExtraLowPass, int highCut>() __attribute__((always_inline)) {
        if (postGainMoving)
            rampAtTop(postGain, run, movingPostGain);
        for (int k = 0; k < run.topCount; ++k)
        {
            Floats v = mul(mul(pairOf(top[0][k], top[1][k]), polarity),
                           postGainMoving ? all(movingPostGain[k]) : fixedPostGain);
            v = postFilter.process(v);
            v = droop.template process<true>(v);
            if (withExtraLowPass)
                v = extraLowPass.process(v);
            v = fixedLowShelf.process(v);
            v = fixedHighShelf.process(v);
            v = toneHighShelf.step(toneHighFixed, v);
            v = toneLowShelf.step(toneLowFixed, v);
            v = mul(v, fixedMakeUp);
            if (highCut == 2)
                v = steep.process(v);
            else if (highCut == 1)
                v = gentle.process(v);
            top[0][k] = left(v);
            top[1][k] = right(v);
        }
    };
    auto withPostGain = [&]<bool postGainMoving>() __attribute__((always_inline)) {
        const int highCut = highCutOn ? (steepHighCut ? 2 : 1) : 0;
        if (extraLowPassOn)
            highCut == 0 ? commonLoop.template operator()<postGainMoving, true, 0>()
                         : highCut == 1 ? commonLoop.template operator()<postGainMoving, true, 1>()
                                        : commonLoop.template operator()<postGainMoving, true, 2>();
        else
            highCut == 0 ? commonLoop.template operator()<postGainMoving, false, 0>()
                         : highCut == 1 ? commonLoop.template operator()<postGainMoving, false, 1>()
                                        : commonLoop.template operator()<postGainMoving, false, 2>();
    };
    // A gain that does not move is the same at every e (from + 0 · e), so the fixed make-up
    // stands for the one the loop after it forms per sample.
    if (toneFixed && !makeUpMoves && droop.together && droop.trimLength > 0)
    {
        postGainMoves ? withPostGain.template operator()<true>() : withPostGain.template operator()<false>();
        return;
    }
    for (int k = 0; k < run.topCount; ++k)
    {
        const float e = static_cast<float>(run.topStart + k + 1) * run.topStep;
        Floats v = mul(mul(pairOf(top[0][k], top[1][k]), polarity), gainsMove ? all(postGain.at(e)) : fixedPostGain);
        v = postFilter.process(v);
        v = droop.process(v);
        if (extraLowPassOn)
            v = extraLowPass.process(v);
        v = fixedLowShelf.process(v);
        v = fixedHighShelf.process(v);
        if (toneFixed)
        {
            v = toneHighShelf.step(toneHighFixed, v);
            v = toneLowShelf.step(toneLowFixed, v);
        }
        else
        {
            const SvfCoeffs high = toneHighRamp.at(e);
            v = toneHighShelf.step(svfFactors(high.g, high.k), high, v);
            const SvfCoeffs low = toneLowRamp.at(e);
            v = toneLowShelf.step(svfFactors(low.g, low.k), low, v);
        }
        v = mul(v, gainsMove ? all(makeUp.at(e)) : fixedMakeUp);
        if (highCutOn)
            v = steepHighCut ? steep.process(v) : gentle.process(v);
        top[0][k] = left(v);
        top[1][k] = right(v);
    }
}

// Base-rate output stage: 16 Hz high-pass and latency padding of the wet signal, and the dry copy.
void outputStage(ChannelProcessor& p, const ChainRun& run, const float down[2][ChainRun::maxRun],
                 float wet[2][ChainRun::maxRun], const float dryDelayed[2][ChainRun::maxRun],
                 float dryHighPassed[2][ChainRun::maxRun])
{
    ChannelState& L = p.channels[0];
    ChannelState& R = p.channels[1];
    SixteenHzPair outputHighPass(L.outputHighPass, R.outputHighPass);
    BiquadPair dryInputHighPass(L.dryInputHighPass, R.dryInputHighPass);
    SixteenHzPair dryOutputHighPass(L.dryOutputHighPass, R.dryOutputHighPass);
    DelayRing& leftRing = p.latencyRings[run.q][0];
    DelayRing& rightRing = p.latencyRings[run.q][1];
    for (int i = 0; i < run.n; ++i)
    {
        const Floats w = outputHighPass.process(pairOf(down[0][i], down[1][i]));
        wet[0][i] = leftRing.process(left(w), p.outputDelay);
        wet[1][i] = rightRing.process(right(w), p.outputDelay);
        const Floats d = dryOutputHighPass.process(dryInputHighPass.process(pairOf(dryDelayed[0][i], dryDelayed[1][i])));
        dryHighPassed[0][i] = left(d);
        dryHighPassed[1][i] = right(d);
    }
}

// Both channels' kernels over the run's oversampled operands, in place of them in top: together
// where they run the same variant, which lets the kernel share the followers' lanes.
void kernelPair(ChannelProcessor& p, const ChainRun& run, const float* leftOperand, const float* rightOperand,
                const float* biasAt, float* leftTop, float* rightTop)
{
    ShaperKernelState& leftKernel = p.channels[0].kernel;
    ShaperKernelState& rightKernel = p.channels[1].kernel;
    leftKernel.useModel(run.model);
    rightKernel.useModel(run.model);
    if (leftKernel.quadPoints == rightKernel.quadPoints && leftKernel.subSteps == rightKernel.subSteps)
        selectShaperKernelChannels(leftKernel.quadPoints, leftKernel.subSteps, p.simd)(
            leftKernel, rightKernel, leftOperand, rightOperand, biasAt, run.topCount, run.model, leftTop, rightTop);
    else
    {
        selectShaperKernelRun(leftKernel.quadPoints, leftKernel.subSteps, p.simd)(leftKernel, leftOperand, biasAt,
                                                                                run.topCount, run.model, leftTop);
        selectShaperKernelRun(rightKernel.quadPoints, rightKernel.subSteps, p.simd)(rightKernel, rightOperand, biasAt,
                                                                                  run.topCount, run.model, rightTop);
    }
}

bool channelPair(ChannelProcessor& p, const ChainRun& run, const float* const input[2],
                        float wet[2][ChannelProcessor::maxRun], const float dryDelayed[2][ChannelProcessor::maxRun],
                        float dryHighPassed[2][ChannelProcessor::maxRun])
{
    meterPath(p, run, input);

    float base[2][ChainRun::maxRun];
    inputStage(p, run, input, base);
    Oversampler* os[2] = {&p.oversamplers[run.q][0], &p.oversamplers[run.q][1]};
    for (int c = 0; c < 2; ++c)
        os[c]->up(base[c], run.n);
    float* top[2] = {os[0]->topLevel(), os[1]->topLevel()};

    float operand[2][ChainRun::maxRun * 8];
    float biasAt[ChainRun::maxRun * 8];
    preKernel(p, run, top, operand, biasAt);
    kernelPair(p, run, operand[0], operand[1], biasAt, top[0], top[1]);
    postKernel(p, run, top);

    float down[2][ChainRun::maxRun];
    for (int c = 0; c < 2; ++c)
        os[c]->down(down[c], run.n);
    outputStage(p, run, down, wet, dryDelayed, dryHighPassed);
    return true;
}

bool channelPairRuns(ChannelProcessor& p, ChainRuns& r)
{
    auto& operand = r.operand;
    auto& biasAt = r.biasAt;
    auto& top = r.top;

    // Up to the kernel's operands.
    for (int k = 0; k < r.count; ++k)
    {
        const ChainRun& run = r.runs[k];
        if (run.n < 1)
            continue; // not started
        r.controls[k].applyTo(p);
        meterPath(p, run, r.input[k]);
        std::copy_n(p.eqPower, run.n, r.eqPower[k]);
        float base[2][ChainRun::maxRun];
        inputStage(p, run, r.input[k], base);
        Oversampler* const os[2] = {&p.oversamplers[run.q][0], &p.oversamplers[run.q][1]};
        for (int c = 0; c < 2; ++c)
            os[c]->up(base[c], run.n);
        float* upsampled[2] = {os[0]->topLevel(), os[1]->topLevel()};
        preKernel(p, run, upsampled, operand[k], biasAt[k]);
    }

    for (int k = 0; k < r.count; ++k)
        if (r.runs[k].n > 0)
            kernelPair(p, r.runs[k], operand[k][0], operand[k][1], biasAt[k], top[k][0], top[k][1]);

    // From the kernel's output down.
    for (int k = 0; k < r.count; ++k)
    {
        const ChainRun& run = r.runs[k];
        if (run.n < 1)
            continue;
        r.controls[k].applyTo(p);
        Oversampler* const os[2] = {&p.oversamplers[run.q][0], &p.oversamplers[run.q][1]};
        float* shaped[2] = {os[0]->topLevel(), os[1]->topLevel()};
        for (int c = 0; c < 2; ++c)
            std::copy_n(top[k][c], run.topCount, shaped[c]);
        postKernel(p, run, shaped);
        float down[2][ChainRun::maxRun];
        for (int c = 0; c < 2; ++c)
            os[c]->down(down[c], run.n);
        outputStage(p, run, down, r.wet[k], r.dryDelayed[k], r.dryHighPassed[k]);
    }
    return true;
}

} // namespace
} // namespace brindlow
