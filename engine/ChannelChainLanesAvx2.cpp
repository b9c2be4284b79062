// The two-channel chain of ChannelChainLanes.cpp compiled for AVX2 (-mavx2 -mno-fma, without
// contraction): the same operations on the same two lanes in the same order, so the same bits,
// in the three-operand forms, which spare the register copies the filters' recursions need in
// the two-operand ones. Chosen where an instance runs at the AVX2 level.

#include "ChannelChain.h"

#if BRINDLOW_AVX2_KERNEL

#include "ChannelChainPairLanes.h"

namespace brindlow {

bool processChannelPairAvx2(ChannelProcessor& p, const ChainRun& run, const float* const input[2],
                            float wet[2][ChannelProcessor::maxRun], const float dryDelayed[2][ChannelProcessor::maxRun],
                            float dryHighPassed[2][ChannelProcessor::maxRun])
{
    return channelPair(p, run, input, wet, dryDelayed, dryHighPassed);
}

bool processChannelPairRunsAvx2(ChannelProcessor& p, ChainRuns& r)
{
    return channelPairRuns(p, r);
}

} // namespace brindlow

#else

namespace brindlow {

bool processChannelPairAvx2(ChannelProcessor&, const ChainRun&, const float* const[2],
                            float[2][ChannelProcessor::maxRun], const float[2][ChannelProcessor::maxRun],
                            float[2][ChannelProcessor::maxRun])
{
    return false;
}

bool processChannelPairRunsAvx2(ChannelProcessor&, ChainRuns&)
{
    return false;
}

} // namespace brindlow

#endif
