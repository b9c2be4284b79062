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

// The whole chain of a run with the two channels side by side in SSE2 lanes, operation for
// operation the channel-by-channel code of ChannelProcessor::process, so the same bits. False
// where there are no SSE2 lanes (nothing done).
bool processChannelPair(ChannelProcessor& processor, const ChainRun& run, const float* const input[2],
                        float wet[2][ChannelProcessor::maxRun], const float dryDelayed[2][ChannelProcessor::maxRun],
                        float dryHighPassed[2][ChannelProcessor::maxRun]);

} // namespace brindlow
