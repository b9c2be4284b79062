#include "InputMeter.h"

#include "SampleRate.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace brindlow {

void InputMeter::prepare(double sampleRate)
{
    if (!isUsableSampleRate(sampleRate))
        return;
    designLoudnessFilter(inputLoudness[0], sampleRate);
    designLoudnessFilter(inputLoudness[1], sampleRate);
    bandAnalyzer.prepare(sampleRate);
    clearBandAnalysis(bandAnalyzer);
    bandSmoothingCoefficient = static_cast<float>(std::exp(-16.0 / (0.4 * sampleRate)));
}

void InputMeter::reset()
{
    inputLoudness[0].clear();
    inputLoudness[1].clear();
    clearBandAnalysis(bandAnalyzer);
    std::fill(std::begin(bandSnapshot), std::end(bandSnapshot), 0.0f);
    bandSmoothedValid = false;
}

void InputMeter::process(const float* left, const float* right, int count, float* inputPower)
{
    for (int i = 0; i < count; ++i)
    {
        const float yL = inputLoudness[0].process(left[i]);
        const float yR = inputLoudness[1].process(right[i]);
        inputPower[i] = (yL * yL + yR * yR) * 0.5f;
        bandAnalyzer.process(yL, yR);
    }
}

void InputMeter::updateBandSpectrum()
{
    std::copy(std::begin(bandAnalyzer.bandPowers), std::end(bandAnalyzer.bandPowers), std::begin(bandSnapshot));
    if (bandSmoothedValid)
    {
        for (int j = 0; j < BandAnalyzer::bandCount; ++j)
            bandSmoothed[j] = bandSnapshot[j] + (bandSmoothed[j] - bandSnapshot[j]) * bandSmoothingCoefficient;
    }
    else
    {
        std::copy(std::begin(bandSnapshot), std::end(bandSnapshot), std::begin(bandSmoothed));
    }
    bandSmoothedValid = true;
}

} // namespace brindlow
