#include "SaturatorEngine.h"

#include <algorithm>

namespace brindlow
{
void SaturatorEngine::prepare (double, int)
{
    for (auto& line : delay)
        line.assign (fixedLatency, 0.0f);
    writeIndex = 0;
    latency = fixedLatency;
}

void SaturatorEngine::reset()
{
    for (auto& line : delay)
        std::fill (line.begin(), line.end(), 0.0f);
    writeIndex = 0;
}

void SaturatorEngine::process (float* left, float* right, int numSamples, const EngineSettings&)
{
    if (delay[0].empty())
        return;
    float* channels[2] = { left, right };
    const int length = static_cast<int> (delay[0].size());
    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::swap (channels[ch][i], delay[ch][static_cast<size_t> (writeIndex)]);
        writeIndex = (writeIndex + 1) % length;
    }
}
} // namespace brindlow
