#pragma once

#include "ChannelProcessor.h"

namespace brindlow {

// What one run of the chain (ChannelProcessor::process) shares between its two channels, its
// meter path and its code paths: the style, the block fractions and the base-rate low cut.
struct ChainRun
{
    static constexpr int maxRun = ChannelProcessor::maxRun;

    int n = 0;
    int q = 0;        // quality 0..2
    int topCount = 0; // n·R
    int topStart = 0; // phase·R
    float topStep = 0.0f;
    const StyleRecord* row = nullptr;
    const ShaperModel* model = nullptr;
    float polarity = 1.0f;
    bool extraLowPass = false;
    float fraction[maxRun] = {};
    SvfCoeffs lowCut[maxRun]; // with the low cut on
    SvfFactors lowCutFactors[maxRun];
};

// What a run of the chain reads from its instance that a control tick moves: the ramps, the
// fixed tone factors and the gains. Held per run when the chain runs ahead of its ticks.
struct ChainControls
{
    SvfRamp toneLowShelfRamp;
    SvfRamp toneHighShelfRamp;
    SvfRamp meterToneLowShelfRamp;
    SvfRamp meterToneHighShelfRamp;
    SvfRamp meterHighCutRamp;
    SvfFactors toneLowShelfFixed;
    SvfFactors toneHighShelfFixed;
    GainRamp bias{0.0f, 0.0f};
    GainRamp postGain{1.0f, 1.0f};
    GainRamp makeUp{1.0f, 1.0f};
    GainRamp driveGain{1.0f, 1.0f};
    bool toneFixed = false;

    static ChainControls of(const ChannelProcessor& p);
    void applyTo(ChannelProcessor& p) const;
};

// Several consecutive runs of one instance's chain, each started (ChannelProcessor::startRun)
// right after its own control tick and holding that tick's controls, so that each stage of the
// chain can take them one after the other.
struct ChainRuns
{
    static constexpr int maxRuns = 8;
    static constexpr int maxRun = ChainRun::maxRun;

    int count = 0;
    ChainRun runs[maxRuns];
    ChainControls controls[maxRuns];
    const float* input[maxRuns][2] = {};
    float dryDelayed[maxRuns][2][maxRun];
    float wet[maxRuns][2][maxRun];
    float dryHighPassed[maxRuns][2][maxRun];
    float eqPower[maxRuns][maxRun];

    // The stages' top-rate scratch, per run, between them (the oversampler's own buffers are
    // shared by every run).
    static constexpr int maxTop = maxRun * 8;
    float operand[maxRuns][2][maxTop];
    float biasAt[maxRuns][maxTop];
    float top[maxRuns][2][maxTop];
};

// The runs of processChannelPair stage by stage: each stage over every run before the next one,
// with each run's controls, so each stage's code and state stay in the caches across the runs.
// The stages share no state but the oversampler's top-rate run, held per run in between, so
// every sample sees the same operations as run by run. Ends with the last run's controls in p.
// False where there are no SSE2 lanes (nothing done).
bool processChannelPairRuns(ChannelProcessor& p, ChainRuns& runs);

// The whole chain of a run with the two channels side by side in SSE2 lanes, operation for
// operation the channel-by-channel code of ChannelProcessor::process, so the same bits. False
// where there are no SSE2 lanes (nothing done).
bool processChannelPair(ChannelProcessor& processor, const ChainRun& run, const float* const input[2],
                        float wet[2][ChannelProcessor::maxRun], const float dryDelayed[2][ChannelProcessor::maxRun],
                        float dryHighPassed[2][ChannelProcessor::maxRun]);

// processChannelPairRuns and processChannelPair compiled for AVX2 (ChannelChainLanesAvx2.cpp),
// with the same bits; false (nothing done) where the build has no AVX2 code. Only for a
// processor that runs AVX2: the caller checks.
bool processChannelPairRunsAvx2(ChannelProcessor& p, ChainRuns& runs);
bool processChannelPairAvx2(ChannelProcessor& processor, const ChainRun& run, const float* const input[2],
                            float wet[2][ChannelProcessor::maxRun], const float dryDelayed[2][ChannelProcessor::maxRun],
                            float dryHighPassed[2][ChannelProcessor::maxRun]);

// The runs of two instances over the same input (a crossfade), with the same bits as
// processChannelPair for each: their two channels each side by side in four lanes through the
// oversampled loops before and after the kernel, where both instances were prepared for AVX2,
// run at the same quality and trim their droop correction alike; false (nothing done) otherwise.
bool processInstancePair(ChannelProcessor& a, const ChainRun& runA, ChannelProcessor& b, const ChainRun& runB,
                         const float* const input[2], const float dryDelayed[2][ChannelProcessor::maxRun],
                         float wetA[2][ChannelProcessor::maxRun], float dryA[2][ChannelProcessor::maxRun],
                         float wetB[2][ChannelProcessor::maxRun], float dryB[2][ChannelProcessor::maxRun]);

// The runs of two instances over the same inputs (a crossfade: both ChainRuns hold the same
// inputs and delayed dry, and ra's are read), stage by stage as processChannelPairRuns takes one
// instance's, each run's stages with processInstancePair's four lanes. Each run holds its own
// controls in both ChainRuns. False (nothing done) unless every run of both is started and can
// take the four lanes.
bool processInstancePairRuns(ChannelProcessor& a, ChainRuns& ra, ChannelProcessor& b, ChainRuns& rb);

// The two loops of processInstancePair in AVX2 (ChannelChainQuadAvx2.cpp): lanes 0 and 1 the
// first instance's left and right channel, lanes 2 and 3 the second's. Both runs have the same
// quality, length and phase. top[l] is lane l's oversampled run; preKernelQuad fills each
// channel's kernel operand and each instance's bias values, postKernelQuad filters top in place.
void preKernelQuad(ChannelProcessor* const processors[2], const ChainRun* const runs[2], float* const top[4],
                   float* const operand[4], float* const biasAt[2]);
void postKernelQuad(ChannelProcessor* const processors[2], const ChainRun* const runs[2], float* const top[4]);
// The base-rate loops of processInstancePair in the same lanes: the meter path of both instances
// (their eqPower), and the output and dry high-passes (before the wet's latency padding).
void meterPathQuad(ChannelProcessor* const processors[2], const ChainRun* const runs[2], const float* const input[2]);
void outputFiltersQuad(ChannelProcessor* const processors[2], const ChainRun* const runs[2],
                       const float down[4][ChainRun::maxRun], float highPassed[4][ChainRun::maxRun],
                       const float dryDelayed[2][ChainRun::maxRun], float dryHighPassed[4][ChainRun::maxRun]);

} // namespace brindlow
