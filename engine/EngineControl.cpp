#include "Bounds.h"
#include "FadeCurve.h"
#include "Levels.h"
#include "SaturatorEngine.h"
#include "StyleTable.h"
#include "SwitchRules.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brindlow {

namespace {

// Whether the EQ before the curve differs between two settings.
bool eqMoved(const EngineSettings& a, const EngineSettings& b)
{
    return a.lowcut != b.lowcut || a.highcut != b.highcut || a.tone != b.tone || a.thump != b.thump
           || a.steep != b.steep;
}

} // namespace

void SaturatorEngine::controlUpdate(const EngineSettings& s)
{
    restartAtMidPreRoll();
    relaxEnvelopeBoost(fadePosition);

    meter.updateBandSpectrum();
    const ChannelKey key = channelKeyOf(s);

    if (fading && s.generation != seenGeneration)
    {
        // A power-compensated fade turns round in half its length, so past its midpoint the
        // return would run steeper than a fade of its own (up to twice as fast): there it runs to
        // its end and the change back is judged afterwards as a switch of its own. Asked before
        // the first quarter, the turn waits: this test is repeated at every tick while the
        // generation stays unrecorded.
        const bool reversible = !(powerFade && fadePosition > 0
                                  && (4 * fadePosition < currentFadeLength || 2 * fadePosition > currentFadeLength));
        if (reversible && key == configuredKey(instances[activeIndex])
            && std::fabs(s.mix - currentSettings.mix) < 0.0001f && !settingsMoved(s, currentSettings))
            reverseFade(s);
    }

    bool generationSwitch = false;
    bool forced = false;
    bool levelMatch = false;
    const bool newGeneration = s.generation != seenGeneration;
    if (!fading)
    {
        ChannelProcessor& active = instances[activeIndex];
        const bool sameKey = key == configuredKey(active);
        if (newGeneration)
        {
            seenGeneration = s.generation;
            generationSwitch = true;
            forced = settingsMoved(s, currentSettings)
                     || (s.output != currentSettings.output
                         && (s.mix != currentSettings.mix || s.autogain != currentSettings.autogain));
        }
        else if (sameKey && autoGainForcesSwitch(active, currentSettings, s))
        {
            forced = true;
            levelMatch = active.driveDb(s) == active.driveTarget;
        }

        if (sameKey && !forced)
            currentSettings = s;
        else
            startSwitch(s, key, generationSwitch, levelMatch);
    }

    estimatorCoefficient = estimatorCoefficientNow();

    ChannelProcessor& active = instances[activeIndex];
    if (!fading)
    {
        active.controlStep(s, meter.bandAnalyzer);
        return;
    }
    active.controlStep(currentSettings, meter.bandAnalyzer);
    if (incomingFollows(s))
        pendingSettings = s;
    instances[1 - activeIndex].controlStep(pendingSettings, meter.bandAnalyzer);
}

void SaturatorEngine::restartAtMidPreRoll()
{
    // The new instance's measurements restart once half the pre-roll has passed, so what both
    // instances measured over its second half can be compared at its end.
    if (fading && midPreRollResetPending && fadePosition + preRollLength >= preRollLength / 2)
    {
        midPreRollResetPending = false;
        ChannelProcessor& incoming = instances[1 - activeIndex];
        if (!incoming.continuesState)
            incoming.autoGain.restartMeasurement();
        for (MixEstimator& e : mixEstimators)
            e.clearSums();
    }
}

void SaturatorEngine::relaxEnvelopeBoost(int position)
{
    // Sag followers of a new instance start 300 times faster and relax to normal speed
    // geometrically over the pre-roll.
    if (!fading || !envelopeBoost)
        return;
    const double r = preRollLength > 0 ? static_cast<double>(position + preRollLength) / preRollLength : 1.0;
    ChannelProcessor& incoming = instances[1 - activeIndex];
    if (r >= 1.0)
    {
        incoming.scaleEnvelopeTimes(1.0);
        envelopeBoost = false;
    }
    else
    {
        incoming.scaleEnvelopeTimes(std::pow(300.0, 1.0 - r));
    }
}

bool SaturatorEngine::incomingFollows(const EngineSettings& s) const
{
    // The new instance follows the snapshot while it stays compatible with it; anything else
    // waits for the end of the fade.
    const ChannelProcessor& incoming = instances[1 - activeIndex];
    return channelKeyOf(s) == configuredKey(incoming) && s.generation == seenGeneration
           && !autoGainForcesSwitch(incoming, pendingSettings, s);
}

void SaturatorEngine::reverseFade(const EngineSettings& s)
{
    seenGeneration = s.generation;
    if (envelopeBoost)
    {
        instances[1 - activeIndex].scaleEnvelopeTimes(1.0);
        envelopeBoost = false;
    }
    midPreRollResetPending = false;
    handOverActive = false;
    freshFade = false;
    returnResidualValid = false;
    outputHighPassWarmUp.cancel();

    // The instance going back in takes the output level it had; the other keeps the current one.
    const float heldOutput = outputFrozen ? frozenOutputDb : static_cast<float>(outputSmoother.stage2);
    outputFrozen = true;
    frozenOutputDb = static_cast<float>(outputSmoother.stage2);
    outputSmoother.setValue(heldOutput);

    const float heldMix = frozenMix;
    if (fadePosition <= 0)
    {
        // Only the old instance was heard: it simply goes on.
        fading = false;
    }
    else
    {
        // Turn round at the current weight with a continuous slope.
        const float t = static_cast<float>(fadePosition) / static_cast<float>(currentFadeLength);
        const float f = fadeWeight(t, fadeStart, fadeSlope);
        const float df = fadeWeightSlope(t, fadeStart, fadeSlope);
        const int length = powerFade ? std::max(1, fadeLength / 2) : fadeLength;
        fadePosition = 0;
        activeIndex = 1 - activeIndex;
        fadeStart = 1.0f - f;
        frozenMix = static_cast<float>(mixSmoother.stage2);
        fadeSlope = static_cast<float>(length) / static_cast<float>(currentFadeLength) * -df;
        currentFadeLength = length;
        ChannelProcessor& incoming = instances[1 - activeIndex];
        incoming.handOver = false;
        incoming.continuesState = false;
        std::swap(currentSettings, pendingSettings);
        std::swap(powerOld, powerNew);
    }
    mixSmoother.setValue(heldMix);
}

void SaturatorEngine::startSwitch(const EngineSettings& s, const ChannelKey& key, bool generationSwitch,
                                  bool levelMatch)
{
    ChannelProcessor& outgoing = instances[activeIndex];
    ChannelProcessor& incoming = instances[1 - activeIndex];
    const ChannelKey oldKey = configuredKey(outgoing);
    const EngineSettings& current = currentSettings;

    // Switched back to a drive the idle instance last ran at, with the rest of its settings as
    // they were, its own residual there stands for the new one. The old instance's residual
    // belongs to the old drive, and on material in hits the curve squashes the hits harder the
    // higher the drive, which the loudness model's steady sine does not see: Sub Safe's values to
    // Lo-Fi Phone's (punish 2 adds 4 dB of drive) moved the residual by +1.2 dB of its +2.4 dB on
    // the drum loop, the styles' filters by +0.1 to +0.6 dB, and the residual taken over landed
    // about 2 dB low, the level 4 to 5 dB under both settings.
    returnResidualValid = s.autogain && current.autogain
                          && (std::fabs(s.drive - current.drive) > 0.1f || std::fabs(s.punish - current.punish) > 0.1f)
                          && idleHeldSettings(s, key);
    if (returnResidualValid)
        returnResidual = static_cast<float>(incoming.autoGain.residual);

    incoming.configure(s, key);

    // A low-cut change with Auto Gain on at an unchanged style and drive: the two outputs differ
    // mostly in their lows, so the fade holds the power between them.
    powerFade = s.autogain && current.autogain && (s.mix > 0.0f || mixSmoother.stage2 > 0.0)
                && key.style == oldKey.style && !driveOrBiasMoved(s, current)
                && (key.lowCutOn != oldKey.lowCutOn || (generationSwitch && s.lowcut != current.lowcut));
    powerOld = powerNew = powerCross = 0.0f;
    if (powerFade)
    {
        const float above = (std::max(s.lowcut, current.lowcut) - 330.0f) / 670.0f;
        powerBlend = 0.05f + 0.029999997f * boundedBelowFirst(above, 0.0f, 1.0f);
    }

    incoming.continuesState = key.style == oldKey.style && std::fabs(s.drive - current.drive) <= 0.1f
                              && std::fabs(s.punish - current.punish) <= 0.1f
                              && std::fabs(s.bias - current.bias) <= 0.05f && !powerFade;

    const bool qualityOnly = key.quality != oldKey.quality && key.style == oldKey.style && key.thump == oldKey.thump
                             && key.steep == oldKey.steep && key.lowCutOn == oldKey.lowCutOn
                             && key.highCutOn == oldKey.highCutOn;
    if (qualityOnly && !autoGainForcesSwitch(outgoing, current, s))
    {
        copyQualityState(incoming, outgoing);
        incoming.copiedState = true;
    }
    incoming.continuesState = incoming.continuesState || incoming.copiedState;
    const bool continues = incoming.continuesState;

    if (continues && std::fabs(s.tone - current.tone) >= 6.0f)
        incoming.autoGain.toneCountdown = static_cast<std::int32_t>(0.65 * sampleRate);
    if (generationSwitch && !continues)
    {
        incoming.autoGain.previousInput = outgoing.autoGain.smoothedInput;
        incoming.autoGain.previousResidual = static_cast<float>(outgoing.autoGain.residual);
    }
    if (continues
        && (key.thump != oldKey.thump || key.steep != oldKey.steep || key.lowCutOn != oldKey.lowCutOn
            || key.highCutOn != oldKey.highCutOn))
        incoming.autoGain.eqHold = incoming.autoGain.eqHoldReload;
    incoming.handOver = !continues;

    // Where the new curve flips the polarity the old instance's 16 Hz output high-pass is of no
    // use to the new one (the curve's even products, most of its state, change sign), and from
    // rest the new one lacks the low state the hits before the pre-roll left in it, which rings
    // on for some 80 ms: in the quiet tail after a loud hat, Sub Safe's values into Lo-Fi Phone's
    // sank to -3.8 dB under both settings with Auto Gain on. A hat that began 46 ms before the
    // switch still counts there, so the warm-up goes over 50 ms.
    if (!continues && s.autogain && current.autogain
        && styleRecord(key.style).polarity != styleRecord(oldKey.style).polarity)
        outputHighPassWarmUp.begin(s, dryDelay);
    else
        outputHighPassWarmUp.cancel();

    // At a change of style alone with Auto Gain on the new magnitude follower starts from the old
    // one's too, which has followed the same input through the same EQ for far longer than the
    // pre-roll: from rest, even sped up, it caught only the pre-roll's few milliseconds of a drum
    // loop, and the new instance sagged too little on the next hits (out of Transformer into
    // Tube, a 5 ms window after the fade peaked 3.0 dB over both settings, with the old value
    // 1.8 dB). An EQ that moves with the style changes what the follower sees: there the old
    // value put Style with Low Cut 250 Hz and Tone +4 from +2.4 to +3.0 dB.
    const bool styleMoves = key.style != oldKey.style && s.autogain && current.autogain && !eqMoved(s, current);
    for (int c = 0; c < 2; ++c)
    {
        ShaperKernelState& to = incoming.channels[c].kernel;
        const ShaperKernelState& from = outgoing.channels[c].kernel;
        if (continues || levelMatch || styleMoves)
            to.magnitudeFollower.value = from.magnitudeFollower.value;
        if (continues)
            to.excessFollower.value = from.excessFollower.value;
    }

    levelMatchPending = levelMatch;
    midPreRollResetPending = true;
    envelopeBoost = !continues && !levelMatch;
    if (envelopeBoost)
        incoming.scaleEnvelopeTimes(300.0);

    currentFadeLength = fadeLength;
    fading = true;
    fadePosition = -preRollLength;
    mixEstimators[activeIndex].clearSums();
    handOverActive = false;
    freshFade = true;
    residualCarried = false;
    pendingSettings = s;
    fadeStart = 0.0f;
    fadeSlope = 0.0f;

    // The new instance starts at its mix; the old one keeps the one it had.
    frozenMix = static_cast<float>(mixSmoother.stage2);
    mixSmoother.setValue(boundedBelowFirst(s.mix, 0.0f, 1.0f));

    outputFrozen = generationSwitch;
    if (generationSwitch)
    {
        frozenOutputDb = static_cast<float>(outputSmoother.stage2);
        outputSmoother.setValue(s.output);
    }

    if (continues)
        mixEstimators[1 - activeIndex] = mixEstimators[activeIndex];
    else
        mixEstimators[1 - activeIndex].restart(static_cast<float>(mixEstimators[activeIndex].compensationSmoother.stage2));
}

bool SaturatorEngine::idleHeldSettings(const EngineSettings& s, const ChannelKey& key) const
{
    const ChannelProcessor& idle = instances[1 - activeIndex];
    const AutoGain& a = idle.autoGain;
    const float target = idle.driveDb(s);
    return configuredKey(idle) == key && idle.seenLowCut == s.lowcut && idle.seenHighCut == s.highcut
           && idle.seenTone == s.tone && idle.driveTarget == target
           && static_cast<float>(idle.driveSmoother.stage2) == target
           && static_cast<float>(idle.biasSmoother.stage2) == s.bias && a.measuredTime >= 0.45
           && a.smoothedWet > smallestNormal && a.smoothedModel > smallestNormal;
}

} // namespace brindlow
