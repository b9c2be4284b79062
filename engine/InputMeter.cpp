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
    simd = preparedSimdLevel();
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
    // The loudness filters and the bands do not feed each other back, so a run goes through the
    // filters first and then through the bands, each in its own lanes.
    constexpr int chunk = 16;
    for (int start = 0; start < count; start += chunk)
    {
        const int n = std::min(chunk, count - start);
        float yL[chunk], yR[chunk];
        processLoudnessPair(inputLoudness[0], inputLoudness[1], left + start, right + start, yL, yR, n, simd);
        for (int i = 0; i < n; ++i)
            inputPower[start + i] = (yL[i] * yL[i] + yR[i] * yR[i]) * 0.5f;
        bandAnalyzer.processRun(yL, yR, n);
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
