/*
 * Estimates how much a style's filters change the loudness of a weighted band spectrum, using
 * channel 0's filters only. For each band, the power responses of the filters after the shaper
 * multiply in fully. The response of those before the shaper is raised to an exponent derived from
 * the shaper model's modelDb change under 1 dB more attenuation. The result is the ratio of
 * filtered to plain power, in dB.
 */
#include "ChannelProcessor.h"

#include <algorithm>
#include <cmath>

namespace brindlow {

float ChannelProcessor::curveIncrementalGain()
{
    if (modelKey.driveDb < -1e8f)
        return 1.0f; // no model term yet
    // One dB less input to the reference sine: the model's change of level, against the input's.
    const ModelKey k = modelKey;
    const float at = shaperModel(k.driveDb, k.bias, k.attenDb).modelDb;
    const float below = shaperModel(k.driveDb, k.bias, k.attenDb + 1.0f).modelDb;
    // For example, if below - at = -0.3, the share is 0.7; any rise is clamped to 1 and any drop
    // of 1 dB or more is clamped to 0.
    return std::clamp(1.0f + (below - at), 0.0f, 1.0f);
}

double ChannelProcessor::styleFilterLoudnessDb(const float* spectrum, const float* centres)
{
    return styleFilterLoudnessDb(spectrum, centres, bandWeights);
}

double ChannelProcessor::styleFilterLoudnessDb(const float* spectrum, const float* centres, const float* weights)
{
    const double fs = sampleRate;
    const double fsOS = oversampledRate();
    const ChannelState& ch = channels[0];
    const double preShare = curveIncrementalGain();
    double through = 0.0;
    double plain = 0.0;
    for (int j = 0; j < bandCount; ++j)
    {
        const double f = centres[j];
        const double p = static_cast<double>(spectrum[j]) * static_cast<double>(weights[j]);
        const double before = biquadPowerResponse(ch.inputHighPass, f, fs) * biquadPowerResponse(ch.preFilter, f, fsOS);
        const double after = biquadPowerResponse(ch.postFilter, f, fsOS) * biquadPowerResponse(ch.extraLowPass, f, fsOS)
                             * biquadPowerResponse(ch.fixedLowShelf, f, fsOS)
                             * biquadPowerResponse(ch.fixedHighShelf, f, fsOS);
        through += p * after * std::pow(before, preShare);
        plain += p;
    }
    // If either sum is at or below 1e-30, the result is 0 dB, so the logarithm is never taken of
    // zero.
    return through > 1e-30 && plain > 1e-30 ? 10.0 * std::log10(through / plain) : 0.0;
}

} // namespace brindlow
