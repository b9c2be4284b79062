#pragma once

#include "EngineSettings.h"

#include <vector>

namespace brindlow
{
// Stand-in for the saturation engine: passes the signal through, delayed by the engine's fixed
// latency, so the processor around it already reports and aligns to the final figure.
class SaturatorEngine
{
public:
    static constexpr int fixedLatency = 113;

    void prepare (double sampleRate, int blockSize);
    void reset();
    void process (float* left, float* right, int numSamples, const EngineSettings& settings);

    int latency = fixedLatency;

private:
    std::vector<float> delay[2];
    int writeIndex = 0;
};
} // namespace brindlow
