// The baseline build of the two-channel chain in lanes (ChannelChainPairLanes.h says how it keeps
// the bits of the channel-by-channel code), and a crossfade's two instances side by side.

#include "ChannelChain.h"

#if BRINDLOW_X86

#include "ChannelChainPairLanes.h"

#include <algorithm>

namespace brindlow {

// Forwards to channelPair as compiled into this baseline object, where every filter runs in SSE2
// lanes; in an x86 build it always returns true.
bool processChannelPair(ChannelProcessor& p, const ChainRun& run, const float* const input[2],
                        float wet[2][ChannelProcessor::maxRun], const float dryDelayed[2][ChannelProcessor::maxRun],
                        float dryHighPassed[2][ChannelProcessor::maxRun])
{
    return channelPair(p, run, input, wet, dryDelayed, dryHighPassed);
}

// Forwards to channelPairRuns, which skips any run whose n is below one as not started and leaves
// the processor with the last started run's controls.
bool processChannelPairRuns(ChannelProcessor& p, ChainRuns& r)
{
    return channelPairRuns(p, r);
}

#if BRINDLOW_AVX2_KERNEL
namespace {

// Both instances' kernels of a crossfade: all four channels together where they run the same
// variant (both instances at the same quality and rate), which lets the two instances' follower
// chains overlap; otherwise each instance's pair as kernelPair takes it.
void kernelInstances(ChannelProcessor* const p[2], const ChainRun* const runs[2], float* const operand[4],
                     float* const biasAt[2], float* const top[4])
{
    // The four kernel states in lane order: first instance left and right, then second instance
    // left and right. Index l / 2 picks the instance and l % 2 the channel.
    ShaperKernelState* const states[4] = {&p[0]->channels[0].kernel, &p[0]->channels[1].kernel,
                                          &p[1]->channels[0].kernel, &p[1]->channels[1].kernel};
    // One four-channel variant fits only if both instances run at the same SIMD level and top-rate
    // length, and all four kernels have lane 0's quadPoints and subSteps.
    bool same = p[0]->simd == p[1]->simd && runs[0]->topCount == runs[1]->topCount;
    for (int l = 1; l < 4; ++l)
        same = same && states[l]->quadPoints == states[0]->quadPoints && states[l]->subSteps == states[0]->subSteps;
    if (!same)
    {
        // If the check fails, each instance's pair goes through kernelPair. That call may still
        // run its two channels together, or else one after the other.
        for (int i = 0; i < 2; ++i)
            kernelPair(*p[i], *runs[i], operand[2 * i], operand[2 * i + 1], biasAt[i], top[2 * i], top[2 * i + 1]);
        return;
    }
    // Lanes 0 and 1 take the first run's model and lanes 2 and 3 the second's. The kernel is
    // handed both models, one per instance.
    for (int l = 0; l < 4; ++l)
        states[l]->useModel(runs[l / 2]->model);
    const float* const operands[4] = {operand[0], operand[1], operand[2], operand[3]};
    const float* const bias[2] = {biasAt[0], biasAt[1]};
    const ShaperModel* const models[2] = {runs[0]->model, runs[1]->model};
    float* const out[4] = {top[0], top[1], top[2], top[3]};
    // The variant comes from lane 0's state and the first instance's SIMD level, and the length
    // from the first run. The check above makes these values the same for every lane.
    selectShaperKernelInstances(states[0]->quadPoints, states[0]->subSteps, p[0]->simd)(states, operands, bias,
                                                                                       runs[0]->topCount, models, out);
}

// Whether two instances' runs over the same input can go four channels side by side.
bool instancesInLanes(const ChannelProcessor& a, const ChainRun& runA, const ChannelProcessor& b, const ChainRun& runB)
{
    // All four channels must share one trim length, and it may be at most seven.
    const int trim = a.channels[0].droop.trimLength;
    const bool sameTrim = a.channels[1].droop.trimLength == trim && b.channels[0].droop.trimLength == trim
                          && b.channels[1].droop.trimLength == trim && trim <= 7;
    // The instances and the running processor must all reach AVX2. Both runs must also share
    // quality, length and phase, because the quad loops take a single n and topStart for all four
    // lanes. For example, if one instance sits at a lower SIMD level, this returns false.
    return a.simd >= SimdLevel::avx2 && b.simd >= SimdLevel::avx2 && supportedSimdLevel() >= SimdLevel::avx2
           && runA.q == runB.q && runA.n == runB.n && runA.topStart == runB.topStart && sameTrim;
}

// Lane-ordered views of the two instances: their runs, and the oversamplers at each run's quality,
// in the order first-left, first-right, second-left, second-right.
struct InstanceLanes
{
    ChannelProcessor* p[2];
    const ChainRun* runs[2];
    Oversampler* os[4];

    InstanceLanes(ChannelProcessor& a, const ChainRun& runA, ChannelProcessor& b, const ChainRun& runB)
        : p{&a, &b}, runs{&runA, &runB},
          os{&a.oversamplers[runA.q][0], &a.oversamplers[runA.q][1], &b.oversamplers[runB.q][0],
             &b.oversamplers[runB.q][1]}
    {
    }

    // Both meter paths, input stages and up-sampling, then the loops before the kernel: each
    // channel's kernel operand and each instance's bias values.
    void toKernel(const float* const input[2], float* const operand[4], float* const biasAt[2])
    {
        meterPathQuad(p, runs, input);
        // inputStage writes rows 0 and 1 for the first instance and rows 2 and 3, through base +
        // 2, for the second.
        float base[4][ChainRun::maxRun];
        inputStage(*p[0], *runs[0], input, base);
        inputStage(*p[1], *runs[1], input, base + 2);
        for (int l = 0; l < 4; ++l)
            os[l]->up(base[l], runs[0]->n);
        float* const top[4] = {os[0]->topLevel(), os[1]->topLevel(), os[2]->topLevel(), os[3]->topLevel()};
        preKernelQuad(p, runs, top, operand, biasAt);
    }

    // From the kernel's output, in the oversamplers' top-rate runs, to both instances' wet and
    // dry high-passed outputs.
    void fromKernel(const float dryDelayed[2][ChannelProcessor::maxRun], float wetA[2][ChannelProcessor::maxRun],
                    float dryA[2][ChannelProcessor::maxRun], float wetB[2][ChannelProcessor::maxRun],
                    float dryB[2][ChannelProcessor::maxRun])
    {
        float* const top[4] = {os[0]->topLevel(), os[1]->topLevel(), os[2]->topLevel(), os[3]->topLevel()};
        postKernelQuad(p, runs, top);
        // The lanes share one n because instancesInLanes required it.
        const int n = runs[0]->n;
        float down[4][ChainRun::maxRun];
        for (int l = 0; l < 4; ++l)
            os[l]->down(down[l], n);
        float highPassed[4][ChainRun::maxRun];
        float dryHighPassed[4][ChainRun::maxRun];
        outputFiltersQuad(p, runs, down, highPassed, dryDelayed, dryHighPassed);
        // Lanes 0 and 1 write into the first instance's arrays and lanes 2 and 3 into the
        // second's. In each case l % 2 picks the channel row.
        float (*const wet[4])[ChannelProcessor::maxRun] = {wetA, wetA, wetB, wetB};
        float (*const dry[4])[ChannelProcessor::maxRun] = {dryA, dryA, dryB, dryB};
        for (int l = 0; l < 4; ++l)
        {
            // Each channel's wet goes through its own instance's latency ring for the run's
            // quality, with that instance's outputDelay. The dry high-passed copy gets no padding.
            DelayRing& ring = p[l / 2]->latencyRings[runs[l / 2]->q][l % 2];
            for (int i = 0; i < n; ++i)
            {
                wet[l][l % 2][i] = ring.process(highPassed[l][i], p[l / 2]->outputDelay);
                dry[l][l % 2][i] = dryHighPassed[l][i];
            }
        }
    }
};

} // namespace
#endif

bool processInstancePair(ChannelProcessor& a, const ChainRun& runA, ChannelProcessor& b, const ChainRun& runB,
                         const float* const input[2], const float dryDelayed[2][ChannelProcessor::maxRun],
                         float wetA[2][ChannelProcessor::maxRun], float dryA[2][ChannelProcessor::maxRun],
                         float wetB[2][ChannelProcessor::maxRun], float dryB[2][ChannelProcessor::maxRun])
{
#if BRINDLOW_AVX2_KERNEL
    if (!instancesInLanes(a, runA, b, runB))
        return false;
    InstanceLanes lanes(a, runA, b, runB);
    // The scratch is sized to the largest top-rate run, maxRun times eight samples.
    float operand[4][ChainRun::maxRun * 8];
    float biasAt[2][ChainRun::maxRun * 8];
    float* const operands[4] = {operand[0], operand[1], operand[2], operand[3]};
    float* const bias[2] = {biasAt[0], biasAt[1]};
    lanes.toKernel(input, operands, bias);
    float* const top[4] = {lanes.os[0]->topLevel(), lanes.os[1]->topLevel(), lanes.os[2]->topLevel(),
                           lanes.os[3]->topLevel()};
    // The kernel writes its output into the oversamplers' top-rate runs, and fromKernel reads it
    // from there.
    kernelInstances(lanes.p, lanes.runs, operands, bias, top);
    lanes.fromKernel(dryDelayed, wetA, dryA, wetB, dryB);
    return true;
#else
    (void)a, (void)runA, (void)b, (void)runB, (void)input, (void)dryDelayed, (void)wetA, (void)dryA, (void)wetB,
        (void)dryB;
    return false;
#endif
}

bool processInstancePairRuns(ChannelProcessor& a, ChainRuns& ra, ChannelProcessor& b, ChainRuns& rb)
{
#if BRINDLOW_AVX2_KERNEL
    // The counts must match, and every run of both must be started and fit the lanes. All of this
    // is checked before any state is touched, so a false return leaves both instances unchanged.
    const int count = ra.count;
    if (rb.count != count)
        return false;
    for (int k = 0; k < count; ++k)
        if (ra.runs[k].n < 1 || rb.runs[k].n < 1 || !instancesInLanes(a, ra.runs[k], b, rb.runs[k]))
            return false;

    // Up to the kernel's operands.
    for (int k = 0; k < count; ++k)
    {
        // An instance holds one set of controls at a time, so each run's set is applied before its
        // stages. After the last loop, both instances hold their last run's controls.
        ra.controls[k].applyTo(a);
        rb.controls[k].applyTo(b);
        InstanceLanes lanes(a, ra.runs[k], b, rb.runs[k]);
        float* const operand[4] = {ra.operand[k][0], ra.operand[k][1], rb.operand[k][0], rb.operand[k][1]};
        float* const biasAt[2] = {ra.biasAt[k], rb.biasAt[k]};
        lanes.toKernel(ra.input[k], operand, biasAt);
        // meterPathQuad overwrites each instance's eqPower on every run, so it is saved per run
        // here.
        std::copy_n(a.eqPower, ra.runs[k].n, ra.eqPower[k]);
        std::copy_n(b.eqPower, rb.runs[k].n, rb.eqPower[k]);
    }

    // The kernel pass reads each run's operands from per-run scratch and writes into ra.top and
    // rb.top. It avoids the oversamplers, whose buffers every run shares.
    for (int k = 0; k < count; ++k)
    {
        ChannelProcessor* const p[2] = {&a, &b};
        const ChainRun* const runs[2] = {&ra.runs[k], &rb.runs[k]};
        float* const operand[4] = {ra.operand[k][0], ra.operand[k][1], rb.operand[k][0], rb.operand[k][1]};
        float* const biasAt[2] = {ra.biasAt[k], rb.biasAt[k]};
        float* const top[4] = {ra.top[k][0], ra.top[k][1], rb.top[k][0], rb.top[k][1]};
        kernelInstances(p, runs, operand, biasAt, top);
    }

    // From the kernel's output down.
    for (int k = 0; k < count; ++k)
    {
        ra.controls[k].applyTo(a);
        rb.controls[k].applyTo(b);
        InstanceLanes lanes(a, ra.runs[k], b, rb.runs[k]);
        const float* const shaped[4] = {ra.top[k][0], ra.top[k][1], rb.top[k][0], rb.top[k][1]};
        for (int l = 0; l < 4; ++l)
            std::copy_n(shaped[l], ra.runs[k].topCount, lanes.os[l]->topLevel());
        // Only ra's delayed dry is read, since both ChainRuns hold the same inputs.
        lanes.fromKernel(ra.dryDelayed[k], ra.wet[k], ra.dryHighPassed[k], rb.wet[k], rb.dryHighPassed[k]);
    }
    return true;
#else
    (void)a, (void)ra, (void)b, (void)rb;
    return false;
#endif
}

} // namespace brindlow

#else

namespace brindlow {

// Without x86 lanes, each entry point does nothing and returns false.
bool processChannelPair(ChannelProcessor&, const ChainRun&, const float* const[2], float[2][ChannelProcessor::maxRun],
                        const float[2][ChannelProcessor::maxRun], float[2][ChannelProcessor::maxRun])
{
    return false;
}

bool processInstancePair(ChannelProcessor&, const ChainRun&, ChannelProcessor&, const ChainRun&, const float* const[2],
                         const float[2][ChannelProcessor::maxRun], float[2][ChannelProcessor::maxRun],
                         float[2][ChannelProcessor::maxRun], float[2][ChannelProcessor::maxRun],
                         float[2][ChannelProcessor::maxRun])
{
    return false;
}

bool processChannelPairRuns(ChannelProcessor&, ChainRuns&)
{
    return false;
}

bool processInstancePairRuns(ChannelProcessor&, ChainRuns&, ChannelProcessor&, ChainRuns&)
{
    return false;
}

} // namespace brindlow

#endif
