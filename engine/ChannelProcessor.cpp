/*
 * Sets up an instance for a host rate, clears its running state, and runs the wet chain over runs
 * of up to 16 samples. startRun checks that the instance is prepared and fills a ChainRun with the
 * values a run shares, including the low cut per sample. runChain then hands the run to a SIMD
 * two-channel path, or runs the scalar reference: a meter path, the base-rate input stage,
 * upsampling, three passes around the shaper kernel, downsampling, latency padding and the dry
 * high-passes. ChainControls copies one tick's ramps out and back in, so runChains can replay
 * several runs, each under its own tick, and end with the last tick in place. The pair functions
 * try to process two crossfading instances together and otherwise fall back to one after the
 * other.
 */
#include "ChannelProcessor.h"

#include "ChannelChain.h"
#include "SampleRate.h"
#include "ShaperModelStore.h"
#include "StyleTable.h"

#include <algorithm>
#include <cmath>

namespace brindlow {

double ChannelProcessor::oversampledRate() const
{
    // The factor is 2 << quality, giving 2x, 4x or 8x. For example, quality 1 at 48 kHz gives 192
    // kHz.
    return static_cast<double>(2 << std::clamp(quality, 0, 2)) * sampleRate;
}

int ChannelProcessor::prepare(double fs)
{
    // An unusable rate returns the previous latency and leaves everything else as it was.
    if (!isUsableSampleRate(fs))
        return latency;
    sampleRate = fs;
    simd = preparedSimdLevel();
    // Droop corrections and oversamplers are prepared for all three qualities, so configure can
    // switch quality without designing or allocating them.
    for (int q = 0; q < 3; ++q)
        designDroopCorrection(droopCorrections[q], fs, q);
    for (int q = 0; q < 3; ++q)
        for (Oversampler& os : oversamplers[q])
            os.prepare(q + 1);
    // The 8x path is the longest; the others are padded to it.
    latency = oversamplers[2][0].latency + 2;
    // The rings of every quality are allocated here, before processing.
    for (auto& rings : latencyRings)
        for (DelayRing& ring : rings)
            ring.allocate(latency + 12);
    for (ChannelState& ch : channels)
    {
        ch.outputHighPass.design(fs);
        ch.dryOutputHighPass.design(fs);
        designLoudnessFilter(ch.meterKWeighting, fs);
    }
    autoGain.prepare(fs, latency);

    // Control ticks come every 16 host samples. At 48 kHz that is 3000 Hz, so the bias time
    // constant of 25 ms spans 75 ticks and the others' 20 ms spans 60.
    const double controlRate = fs * 0.0625;
    biasSmoother.setCoefficients(std::exp(-1.0 / (controlRate * 0.025)));
    for (SnapSmoother* s : {&driveSmoother, &lowCutSmoother, &highCutSmoother, &toneSmoother})
        s->setCoefficients(std::exp(-1.0 / (controlRate * 0.02)));
    return latency;
}

void ChannelProcessor::reset()
{
    // Every quality's oversamplers and rings are cleared, not only those of the current quality.
    for (int q = 0; q < 3; ++q)
        for (int c = 0; c < 2; ++c)
        {
            oversamplers[q][c].reset();
            latencyRings[q][c].clear();
        }
    for (ChannelState& ch : channels)
    {
        for (Biquad* b : {&ch.inputHighPass, &ch.preFilter, &ch.postFilter, &ch.extraLowPass, &ch.fixedLowShelf,
                          &ch.fixedHighShelf, &ch.dryInputHighPass})
            b->clear();
        for (SvfState* s : {&ch.lowCutState, &ch.toneLowShelfState, &ch.toneHighShelfState, &ch.meterLowCutState,
                            &ch.meterToneLowShelfState, &ch.meterToneHighShelfState, &ch.meterHighCutState})
            *s = SvfState{};
        ch.steepSection1.state = SvfState{};
        ch.steepSection2.state = SvfState{};
        ch.steepOnePole.state = 0.0f;
        ch.gentleHighCut.clear();
        ch.outputHighPass.clear();
        ch.dryOutputHighPass.clear();
        ch.meterKWeighting.clear();
        ch.droop.clear();
        ch.kernel.reset();
    }
    autoGain.reset();
    lowCutHoldDue = false;
    // Emptying the model and post-gain caches and rewinding their cursors keeps entries computed
    // for the previous configuration from being reused.
    for (ModelEntry& e : modelCache)
        e = ModelEntry{};
    modelCacheNext = 0;
    for (PostGainEntry& e : postGainCache)
        e = PostGainEntry{};
    postGainCacheNext = 0;
}

void ChannelProcessor::scaleEnvelopeTimes(double divisor)
{
    for (ChannelState& ch : channels)
    {
        ShaperKernelState& k = ch.kernel;
        // The times are computed from the stored base times on each call, so repeated calls do not
        // compound; a divisor of 1 restores them.
        setFollowerTimes(k.excessFollower.times, k.excessAttackTime / divisor, k.excessReleaseTime / divisor);
        setFollowerTimes(k.magnitudeFollower.times, k.magnitudeAttackTime / divisor, k.magnitudeReleaseTime / divisor);
    }
}

void ChannelProcessor::process(const float* const input[2], int n, int phase, float wet[2][maxRun],
                               const float dryDelayed[2][maxRun], float dryHighPassed[2][maxRun])
{
    ChainRun run;
    // A false return leaves nothing to run; startRun has already silenced the outputs when the
    // instance is not prepared.
    if (startRun(run, n, phase, wet, dryHighPassed))
        runChain(run, input, wet, dryDelayed, dryHighPassed);
}

void ChannelProcessor::processPair(ChannelProcessor& a, ChannelProcessor& b, const float* const input[2], int n,
                                   int phase, const float dryDelayed[2][maxRun], float wetA[2][maxRun],
                                   float dryA[2][maxRun], float wetB[2][maxRun], float dryB[2][maxRun])
{
    ChainRun runA;
    ChainRun runB;
    const bool readyA = a.startRun(runA, n, phase, wetA, dryA);
    const bool readyB = b.startRun(runB, n, phase, wetB, dryB);
    // The paired path is tried only when both instances started; if it declines, each ready
    // instance runs alone.
    if (readyA && readyB && processInstancePair(a, runA, b, runB, input, dryDelayed, wetA, dryA, wetB, dryB))
        return;
    if (readyA)
        a.runChain(runA, input, wetA, dryDelayed, dryA);
    if (readyB)
        b.runChain(runB, input, wetB, dryDelayed, dryB);
}

bool ChannelProcessor::startRun(ChainRun& run, int n, int phase, float wet[2][maxRun], float dryHighPassed[2][maxRun])
{
    // Runs longer than maxRun are cut to 16 samples. An empty run returns false without touching
    // the outputs.
    n = std::min(n, maxRun);
    if (n < 1)
        return false;
    const int q = std::clamp(quality, 0, 2);
    // An oversampler without room for n samples marks an instance that was never prepared.
    if (oversamplers[q][0].runCapacity() < n || oversamplers[q][1].runCapacity() < n)
    {
        // Not prepared: silence rather than whatever the caller's arrays held.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                wet[c][i] = dryHighPassed[c][i] = 0.0f;
        for (int i = 0; i < n; ++i)
            eqPower[i] = 0.0f;
        return false;
    }

    run.n = n;
    run.q = q;
    // For example, quality 1, phase 4 and n = 8 give factor 4, topCount 32, topStep 1/64 and
    // topStart 16. The top-rate positions then run from 17/64 to 48/64 of the control period.
    const int factor = 2 << q;
    run.topCount = n * factor;
    run.topStep = 1.0f / static_cast<float>(16 * factor);
    run.topStart = phase * factor;
    run.row = &styleRecord(style);
    run.model = getShaperModel(clampStyle(style));
    run.polarity = run.row->polarity;
    run.extraLowPass = run.row->lowPassHz > 0.0f;
    // The base-rate low cut serves the signal and the meter path alike, and only when it is on.
    for (int i = 0; i < n; ++i)
        run.fraction[i] = baseFraction(phase, i);
    // The low-cut coefficients and factors are computed once per sample here and shared by the
    // signal and meter loops in runChain.
    if (lowCutOn)
        for (int i = 0; i < n; ++i)
        {
            run.lowCut[i] = lowCutRamp.at(run.fraction[i]);
            run.lowCutFactors[i] = svfFactors(run.lowCut[i].g, run.lowCut[i].k);
        }
    return true;
}

// The low-cut ramp is not copied because startRun has already turned it into per-sample values in
// the ChainRun.
ChainControls ChainControls::of(const ChannelProcessor& p)
{
    ChainControls c;
    c.toneLowShelfRamp = p.toneLowShelfRamp;
    c.toneHighShelfRamp = p.toneHighShelfRamp;
    c.meterToneLowShelfRamp = p.meterToneLowShelfRamp;
    c.meterToneHighShelfRamp = p.meterToneHighShelfRamp;
    c.meterHighCutRamp = p.meterHighCutRamp;
    c.toneLowShelfFixed = p.toneLowShelfFixed;
    c.toneHighShelfFixed = p.toneHighShelfFixed;
    c.bias = p.bias;
    c.postGain = p.postGain;
    c.makeUp = p.makeUp;
    c.driveGain = p.driveGain;
    c.toneFixed = p.toneFixed;
    return c;
}

// This copies back the same twelve fields that of() takes.
void ChainControls::applyTo(ChannelProcessor& p) const
{
    p.toneLowShelfRamp = toneLowShelfRamp;
    p.toneHighShelfRamp = toneHighShelfRamp;
    p.meterToneLowShelfRamp = meterToneLowShelfRamp;
    p.meterToneHighShelfRamp = meterToneHighShelfRamp;
    p.meterHighCutRamp = meterHighCutRamp;
    p.toneLowShelfFixed = toneLowShelfFixed;
    p.toneHighShelfFixed = toneHighShelfFixed;
    p.bias = bias;
    p.postGain = postGain;
    p.makeUp = makeUp;
    p.driveGain = driveGain;
    p.toneFixed = toneFixed;
}

namespace {

// The two-channel chain in lanes: its AVX2 build at the AVX2 level and above on a processor that
// runs it, otherwise (or where the build has none) the baseline one; false where neither runs.
bool pairInAvx2(SimdLevel level)
{
    return level >= SimdLevel::avx2 && supportedSimdLevel() >= SimdLevel::avx2;
}

bool channelPairRuns(ChannelProcessor& p, ChainRuns& r)
{
    // A false AVX2 result falls through to the baseline build.
    return (pairInAvx2(p.simd) && processChannelPairRunsAvx2(p, r)) || processChannelPairRuns(p, r);
}

bool channelPair(ChannelProcessor& p, const ChainRun& run, const float* const input[2],
                 float wet[2][ChannelProcessor::maxRun], const float dryDelayed[2][ChannelProcessor::maxRun],
                 float dryHighPassed[2][ChannelProcessor::maxRun])
{
    return (pairInAvx2(p.simd) && processChannelPairAvx2(p, run, input, wet, dryDelayed, dryHighPassed))
           || processChannelPair(p, run, input, wet, dryDelayed, dryHighPassed);
}

} // namespace

void ChannelProcessor::runChains(ChainRuns& r)
{
    if (r.count < 1)
        return;
    // Without SSE2, or when the lane path declines, each started run is replayed with its own
    // tick's controls.
    if (simd < SimdLevel::sse2 || !channelPairRuns(*this, r))
        for (int k = 0; k < r.count; ++k)
        {
            if (r.runs[k].n < 1)
                continue; // not started
            r.controls[k].applyTo(*this);
            runChain(r.runs[k], r.input[k], r.wet[k], r.dryDelayed[k], r.dryHighPassed[k]);
            // runChain writes the member eqPower, so each run's meter power is copied out before
            // the next run overwrites it.
            std::copy_n(eqPower, r.runs[k].n, r.eqPower[k]);
        }
    // This runs on both paths, so the instance leaves with the last tick's ramps whichever path
    // did the work.
    r.controls[r.count - 1].applyTo(*this);
}

void ChannelProcessor::runChainPairs(ChannelProcessor& a, ChainRuns& ra, ChannelProcessor& b, ChainRuns& rb)
{
    // A failed pairing runs each instance's runs separately; runChains applies the last controls
    // itself.
    if (ra.count < 1 || !processInstancePairRuns(a, ra, b, rb))
    {
        a.runChains(ra);
        b.runChains(rb);
        return;
    }
    ra.controls[ra.count - 1].applyTo(a);
    rb.controls[rb.count - 1].applyTo(b);
}

void ChannelProcessor::runChain(const ChainRun& run, const float* const input[2], float wet[2][maxRun],
                                const float dryDelayed[2][maxRun], float dryHighPassed[2][maxRun])
{
    // The lane path gives the same bits, so the scalar code below only runs when it declines or
    // SIMD is below SSE2.
    if (simd >= SimdLevel::sse2 && channelPair(*this, run, input, wet, dryDelayed, dryHighPassed))
        return;

    const int n = run.n;
    const int q = run.q;

    const ShaperModel* model = run.model;
    const float polarity = run.polarity;
    const bool extraLowPass = run.extraLowPass;
    const float* fraction = run.fraction;
    const SvfCoeffs* lowCut = run.lowCut;
    const SvfFactors* lowCutFactors = run.lowCutFactors;

    // Meter path: what the cuts, tone and make-up do to the K-weighted input, without the
    // drive or the style.
    for (int i = 0; i < n; ++i)
    {
        const float e = fraction[i];
        const SvfCoeffs highShelf = meterToneHighShelfRamp.at(e);
        const SvfFactors highShelfFactors = svfFactors(highShelf.g, highShelf.k);
        const SvfCoeffs lowShelf = meterToneLowShelfRamp.at(e);
        const SvfFactors lowShelfFactors = svfFactors(lowShelf.g, lowShelf.k);
        const float gain = makeUp.at(e);
        const SvfCoeffs highCut = meterHighCutRamp.at(e);
        const SvfFactors highCutFactors = svfFactors(highCut.g, highCut.k);
        float p = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            ChannelState& ch = channels[c];
            float x = input[c][i];
            if (lowCutOn)
                x = svfStep(ch.meterLowCutState, lowCutFactors[i], lowCut[i], x);
            x = svfStep(ch.meterToneHighShelfState, highShelfFactors, highShelf, x);
            x = svfStep(ch.meterToneLowShelfState, lowShelfFactors, lowShelf, x);
            x = x * gain;
            if (highCutOn)
                x = svfStep(ch.meterHighCutState, highCutFactors, highCut, x);
            const float y = ch.meterKWeighting.process(x);
            // p is half the sum of both channels' squared K-weighted samples, that is, their mean
            // power.
            p = p + (y * 0.5f) * y;
        }
        eqPower[i] = p;
    }

    const int topCount = run.topCount;
    const float topStep = run.topStep;
    const int topStart = run.topStart;

    for (int c = 0; c < 2; ++c)
    {
        ChannelState& ch = channels[c];
        Oversampler& os = oversamplers[q][c];
        const ShaperKernelRunFunction kernel = selectShaperKernelRun(ch.kernel.quadPoints, ch.kernel.subSteps, simd);

        float base[maxRun];
        for (int i = 0; i < n; ++i)
        {
            // The input high-pass, the low cut and the drive gain run at the host rate, before
            // upsampling.
            float y = ch.inputHighPass.process(input[c][i]);
            if (lowCutOn)
                y = svfStep(ch.lowCutState, lowCutFactors[i], lowCut[i], y);
            base[i] = y * driveGain.at(fraction[i]);
        }

        os.up(base, n);
        // top holds topCount samples. The passes below rewrite it in place, and os.down reads the
        // result back from it.
        float* top = os.topLevel();

        // Three passes over the run, so the filters around the kernel pipeline across samples.
        float operand[maxRun * 8];
        float biasAt[maxRun * 8];
        for (int k = 0; k < topCount; ++k)
        {
            // e places top-rate sample k on the 16-sample control-period grid, matching the values
            // startRun prepared.
            const float e = static_cast<float>(topStart + k + 1) * topStep;
            const float u = ch.preFilter.process(top[k]);
            biasAt[k] = bias.at(e);
            // The bias at each sample is kept because the kernel receives it alongside the
            // operand.
            operand[k] = u * polarity + biasAt[k];
        }
        ch.kernel.useModel(model);
        // A single kernel call covers the whole run and writes its output into top.
        kernel(ch.kernel, operand, biasAt, topCount, model, top);
        for (int k = 0; k < topCount; ++k)
        {
            const float e = static_cast<float>(topStart + k + 1) * topStep;
            float v = top[k] * polarity * postGain.at(e);
            v = ch.postFilter.process(v);
            // The droop stage applies the FIR and then the trim delay that rounds the oversampled
            // section to whole host samples.
            v = ch.droop.process(v);
            if (extraLowPass)
                v = ch.extraLowPass.process(v);
            v = ch.fixedLowShelf.process(v);
            v = ch.fixedHighShelf.process(v);
            // When the tone is fixed for this block, the shelves use the factors precomputed in
            // updateControls instead of evaluating the ramp.
            if (toneFixed)
            {
                v = svfStep(ch.toneHighShelfState, toneHighShelfFixed, toneHighShelfRamp.to, v);
                v = svfStep(ch.toneLowShelfState, toneLowShelfFixed, toneLowShelfRamp.to, v);
            }
            else
            {
                v = svfRampStep(ch.toneHighShelfState, toneHighShelfRamp, e, v);
                v = svfRampStep(ch.toneLowShelfState, toneLowShelfRamp, e, v);
            }
            v = v * makeUp.at(e);
            if (highCutOn)
            {
                if (steep)
                    v = steepHighCut(ch.steepOnePole, ch.steepSection1, ch.steepSection2, v);
                else
                    v = ch.gentleHighCut.process(v);
            }
            top[k] = v;
        }

        float down[maxRun];
        os.down(down, n);
        DelayRing& ring = latencyRings[q][c];
        for (int i = 0; i < n; ++i)
        {
            const float w = ch.outputHighPass.process(down[i]);
            // outputDelay pads this quality's path to the engine latency.
            wet[c][i] = ring.process(w, outputDelay);
            // The dry copy passes through the style's input high-pass and a 16 Hz high-pass, the
            // same host-rate high-passes that bracket the wet path.
            const float d = ch.dryInputHighPass.process(dryDelayed[c][i]);
            dryHighPassed[c][i] = ch.dryOutputHighPass.process(d);
        }
    }
}

} // namespace brindlow
