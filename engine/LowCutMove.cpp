#include "SaturatorEngine.h"

#include <algorithm>
#include <cmath>

namespace brindlow {

void SaturatorEngine::followLowCutMove(ChannelProcessor& instance, bool heard)
{
    constexpr int bands = ChannelProcessor::bandCount;
    ChannelProcessor::WeightsSeen& seen = instance.weightsSeen;
    const bool follows = seen.valid && heard && instance.lowCutOn && seen.lowCutOn && seen.style == instance.style;
    const bool moved =
        follows && !std::equal(std::begin(seen.lowCut), std::end(seen.lowCut), std::begin(instance.lowCutResponse));
    if (instance.lowCutHoldDue)
    {
        // After an EQ change Auto Gain holds its level term on the long detectors for a while,
        // bypassing the slow ones, which would otherwise add their lag to the long detectors'
        // wait for the new response. A low cut the measurement follows here needs no such wait:
        // each period's part of the move reaches the history, slow detectors included, when the
        // delayed powers come through it. Held, the level term dropped the slow detectors' course
        // over the beat: after a ramp from 21 to 600 Hz on a drum loop it sat 2.2 dB under the
        // steady render's for 0.3 s, where the next off-beat hat came out 3.3 dB under both
        // steady renders.
        instance.lowCutHoldDue = false;
        if (!follows)
            instance.autoGain.eqHold = instance.autoGain.eqHoldReload;
    }
    if (moved)
    {
        // A low cut that moves within the instance (an automation lane, or a step the smoother
        // ramps) changes the drive-side power as a hand-over to a new low cut does, and the
        // measurement goes through each control period's part of the move as that hand-over's
        // does: the EQ's change weighted by the slow spectrum, the residual moved by the style
        // filters' loudness and, on material in hits, by its share of the level term's change.
        // Left to the detectors, a drum loop's kick measured at the old response outweighed the
        // new samples for over a second: a ramp from 21 to 300 Hz held the residual up to 6 dB
        // from its steady value and the output peaked 6.5 dB over the steady renders.
        double spectrum[bands];
        meter.referenceSpectrum(spectrum);
        double to = 0.0;
        double from = 0.0;
        for (int j = 0; j < bands; ++j)
        {
            to += static_cast<double>(instance.bandWeights[j]) * spectrum[j];
            from += static_cast<double>(seen.weights[j]) * spectrum[j];
        }
        if (to > 1e-30 && from > 1e-30)
        {
            float weighed[bands];
            std::copy(std::begin(spectrum), std::end(spectrum), weighed);
            const float* centres = meter.bandAnalyzer.bandCentres;
            const double ratio = to / from;
            double shift = instance.styleFilterLoudnessDb(weighed, centres, seen.weights)
                           - instance.styleFilterLoudnessDb(weighed, centres, instance.bandWeights);
            if (meter.spectrumDeviationDb() >= steadySpectrumDb)
                shift += hitsLevelShare * 10.0 * std::log10(ratio);
            instance.autoGain.pendingMove = {static_cast<float>(ratio), static_cast<float>(shift)};
            instance.autoGain.movePending = true;
        }
    }
    std::copy(std::begin(instance.bandWeights), std::end(instance.bandWeights), std::begin(seen.weights));
    std::copy(std::begin(instance.lowCutResponse), std::end(instance.lowCutResponse), std::begin(seen.lowCut));
    seen.lowCutOn = instance.lowCutOn;
    seen.style = instance.style;
    seen.valid = true;
}

} // namespace brindlow
