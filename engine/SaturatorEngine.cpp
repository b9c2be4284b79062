#include "SaturatorEngine.h"

#include "SampleRate.h"
#include "ShaperModelStore.h"

#include <algorithm>
#include <cmath>

namespace brindlow {

void SaturatorEngine::prepare(double fs, int)
{
    if (isUsableSampleRate(fs))
    {
        sampleRate = fs;
        latency = instances[0].prepare(fs);
        instances[1].prepare(fs);

        const int warmUpHeld = outputHighPassWarmUp.prepare(fs);
        for (DelayRing& ring : dryDelay)
            ring.allocate(latency + 12 + warmUpHeld);
        powerDelay.allocate(latency + 12);
        silentSamples = 0;
        silenceLimit = std::max(1, static_cast<int>(std::ceil(1.6 * fs)));

        const double smoothing = std::exp(-1.0 / (0.015 * fs));
        outputSmoother.setCoefficients(smoothing);
        mixSmoother.setCoefficients(smoothing);
        powerCoefficient = static_cast<float>(std::exp(-1.0 / (0.004 * fs)));
        // 12 ms, but never shorter than the latency plus the window the power-compensated fade
        // measures in: below about 14 kHz the new instance's output would otherwise become valid
        // only after its fade had begun.
        preRollLength = std::max(static_cast<int>(std::ceil(0.012 * fs)),
                                 latency + static_cast<int>(std::ceil(0.004 * fs)));
        fadeLength = std::max(1, static_cast<int>(std::ceil(0.03 * fs)));

        meter.prepare(fs);
        for (MixEstimator& e : mixEstimators)
            e.prepare(fs);
        prepared = true;
    }
    // Built once per process; a failed build is tried again only here, never on the audio thread.
    modelsReady = prepareShaperModels();
    reset();
}

void SaturatorEngine::reset()
{
    for (ChannelProcessor& instance : instances)
        instance.reset();
    for (DelayRing& ring : dryDelay)
        ring.clear();
    powerDelay.clear();
    silentSamples = 0;
    if (envelopeBoost)
        for (ChannelProcessor& instance : instances)
            instance.scaleEnvelopeTimes(1.0);

    activeIndex = 0;
    gridPhase = 0;
    envelopeBoost = false;
    midPreRollResetPending = false;
    fading = false;
    handOverActive = false;
    levelMatchPending = false;
    returnResidualValid = false;
    outputHighPassWarmUp.cancel();
    estimatorInput = 0.0f;
    estimatorAge = 0.0;

    meter.reset();
    for (MixEstimator& e : mixEstimators)
        e.restart(0.0f);
    firstProcessDone = false;
}

} // namespace brindlow
