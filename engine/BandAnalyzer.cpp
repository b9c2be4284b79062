#include "BandAnalyzer.h"

#include "SampleRate.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <numbers>

namespace brindlow {

void BandAnalyzer::prepare(double sampleRate)
{
    if (!isUsableSampleRate(sampleRate))
        return;
    const float k = 0.34843206f;
    for (int i = 0; i < bandCount; ++i)
    {
        const double centre = std::min(0.45 * sampleRate, 31.25 * std::pow(2.0, 0.5 * i));
        bandCentres[i] = static_cast<float>(centre);
        const float g = static_cast<float>(std::tan(std::numbers::pi * centre / sampleRate));
        bandSections[i] = SvfCoeffs{g, k, 0.0f, k, 0.0f};
        bandA1[i] = 1.0f / ((g + k) * g + 1.0f);
        bandA2[i] = bandA1[i] * g;
        bandA3[i] = g * g * bandA1[i];
    }
    bandPowerCoefficient = static_cast<float>(std::exp(-1.0 / (0.1 * sampleRate)));
}

void BandAnalyzer::process(float left, float right)
{
    for (int j = 0; j < bandCount; ++j)
    {
        const SvfFactors factors{bandA1[j], bandA2[j], bandA3[j]};
        const float outL = svfStep(bandStates[0][j], factors, bandSections[j], left);
        const float outR = svfStep(bandStates[1][j], factors, bandSections[j], right);
        const float sum = outL + outR;
        const float difference = outL - outR;
        const float h = 0.25f * (sum * sum + difference * difference); // mean of the two squares
        bandPowers[j] = h + (bandPowers[j] - h) * bandPowerCoefficient;
    }
}

void clearBandAnalysis(BandAnalyzer& bank)
{
    for (auto& channel : bank.bandStates)
        for (SvfState& s : channel)
            s = SvfState{};
    std::fill(std::begin(bank.bandPowers), std::end(bank.bandPowers), 0.0f);
}

} // namespace brindlow
