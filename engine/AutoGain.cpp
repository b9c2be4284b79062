#include "AutoGain.h"

#include "FloatLog10.h"
#include "Levels.h"
#include "SampleRate.h"

#include <algorithm>
#include <cmath>

namespace brindlow {
namespace {

void smoothToward(double& x, double target, double c)
{
    x = target + (x - target) * c;
}

// The measurement's age and residual and the detectors' pace: what every hand-over carries.
void copyMeasurementTime(AutoGain& to, const AutoGain& from)
{
    to.eqHold = std::max(to.eqHold, from.eqHold);
    to.toneCountdown = std::max(to.toneCountdown, from.toneCountdown);
    to.measuredTime = from.measuredTime;
    to.activeTime = from.activeTime;
    to.holdFraction = from.holdFraction;
    to.holdNegative = from.holdNegative;
    to.residual = from.residual;
    to.residualCoefficient = from.residualCoefficient;
    to.detectorCoefficient = from.detectorCoefficient;
    to.silentRun = from.silentRun;
}

// What copyAutoGainState and cloneFrom both hand over.
void copyMeasurement(AutoGain& to, const AutoGain& from)
{
    to.smoothedInput = from.smoothedInput;
    to.smoothedEq = from.smoothedEq;
    to.smoothedWet = from.smoothedWet;
    to.smoothedModel = from.smoothedModel;
    to.levelTerm = from.levelTerm;
    to.slowInput = from.slowInput;
    to.slowEq = from.slowEq;
    to.levelTermValid = from.levelTermValid;
    to.smoothedWeightsValid = from.smoothedWeightsValid;
    std::copy(std::begin(from.smoothedWeights), std::end(from.smoothedWeights), std::begin(to.smoothedWeights));
    copyMeasurementTime(to, from);
    to.silentLimit = from.silentLimit;
    to.levelCorrection = from.levelCorrection;
    to.offsetTrim = from.offsetTrim;
    to.offsetTrimStep = from.offsetTrimStep;
    to.previousResidual = from.previousResidual;
    to.previousInput = from.previousInput;
}

// The level term's powers of the old measurement, the drive-side ones moved by the EQ's change;
// that change is in the drive-side power now, so the prediction starts from the new instance's
// own response.
void carryLevelPowers(AutoGain& to, const AutoGain& from, double eqChange, const float* bandWeights)
{
    to.smoothedInput = from.smoothedInput;
    to.smoothedEq = from.smoothedEq * eqChange;
    to.levelTerm = static_cast<float>(from.levelTerm - 10.0 * std::log10(eqChange));
    to.slowInput = from.slowInput;
    to.slowEq = static_cast<float>(from.slowEq * eqChange);
    to.levelTermValid = from.levelTermValid;
    std::copy_n(bandWeights, AutoGain::bandCount, std::begin(to.smoothedWeights));
    to.smoothedWeightsValid = true;
}

// Element-wise into storage sized at preparation, so a hand-over never allocates.
template <typename T>
void copyRing(std::vector<T>& to, const std::vector<T>& from)
{
    std::copy_n(from.begin(), std::min(to.size(), from.size()), to.begin());
}

// No EQ move is on its way: the history stands for the response the prediction starts from.
void clearMoves(AutoGain& a)
{
    std::fill(a.moveRing.begin(), a.moveRing.end(), EqMove{});
    a.movePending = false;
}

} // namespace

void AutoGain::prepare(double sampleRate, int latency)
{
    if (!isUsableSampleRate(sampleRate))
        return;
    const double fs = sampleRate;
    designLoudnessFilter(wetLoudness[0], fs);
    designLoudnessFilter(wetLoudness[1], fs);
    simd = preparedSimdLevel();
    residualCoefficient = std::exp(-1.0 / (0.1 * fs));
    onOffRamp.setCoefficients(std::exp(-1.0 / (0.015 * fs)));
    levelCoefficient = static_cast<float>(std::exp(-1.0 / (0.002 * fs)));
    slowCoefficient = static_cast<float>(std::exp(-1.0 / (0.08 * fs)));
    fastCoefficient = static_cast<float>(std::exp(-1.0 / (0.01 * fs)));
    eqHoldReload = static_cast<std::int32_t>(0.45 * fs);
    eqHoldScale = 1.0 / (0.15 * fs);

    // Read back one write after it was made, an entry returns `latency` samples later.
    const std::size_t length = static_cast<std::size_t>(std::max(latency, 0)) + 1;
    powerRing.assign(length, DelayedPowers{});
    powerRingIndex = 0;
    powerRingCount = 0;
    weightRing.resize(length, BandWeights{});
    moveRing.assign(length, EqMove{});
    movePending = false;
    weightRingIndex = 0;
    weightRingFilled = false;
    silentRun = 0;
    silentLimit = std::max(1, static_cast<std::int32_t>(std::ceil(1.6 * fs)));
}

void AutoGain::reset()
{
    wetLoudness[0].clear();
    wetLoudness[1].clear();
    smoothedInput = smoothedEq = smoothedWet = smoothedModel = 0.0;
    levelTerm = slowInput = slowEq = 0.0f;
    levelTermValid = false;
    smoothedWeightsValid = false;
    weightRingIndex = 0;
    weightRingFilled = false;
    weightRingStartFlat = false;
    clearMoves(*this);
    eqActive = false;
    eqHold = 0;
    toneCountdown = 0;
    measuredTime = activeTime = holdFraction = 0.0;
    holdNegative = 0.0f;
    residual = 0.0;
    std::fill(powerRing.begin(), powerRing.end(), DelayedPowers{});
    powerRingIndex = 0;
    powerRingCount = 0;
    firstOffsetDb = 0.0f;
    silentRun = 0;
    levelCorrection = 0.0f;
    offsetTrim = offsetTrimStep = 0.0f;
    previousInput = 0.0;
    offsetDb = 1e9f;
}

void AutoGain::restartMeasurement()
{
    smoothedInput = smoothedEq = smoothedWet = smoothedModel = 0.0;
    levelTerm = slowInput = slowEq = 0.0f;
    levelTermValid = false;
    smoothedWeightsValid = false;
    measuredTime = activeTime = holdFraction = 0.0;
    holdNegative = 0.0f;
    offsetTrim = offsetTrimStep = 0.0f;
}

void AutoGain::restartAfterSilence(double sampleRate)
{
    restartMeasurement();
    residual = 0.0;
    const double c = std::exp(-1.0 / (0.05 * sampleRate));
    residualCoefficient = c;
    detectorCoefficient = static_cast<float>(c);
    levelCorrection = 0.0f;
    previousInput = 0.0;
}

void copyAutoGainState(AutoGain& to, const AutoGain& from)
{
    copyMeasurement(to, from);
    // The delayed band weights belong with the smoothed ones: without them an instance taking
    // over from one without an active EQ would start its prediction from its own new response
    // and miss the very EQ change it was switched in for.
    copyRing(to.weightRing, from.weightRing);
    to.weightRingIndex = to.weightRing.empty() ? 0 : std::min(from.weightRingIndex, to.weightRing.size() - 1);
    to.weightRingFilled = from.weightRingFilled;
    to.weightRingStartFlat = from.weightRingStartFlat;
    copyRing(to.moveRing, from.moveRing);
    to.pendingMove = from.pendingMove;
    to.movePending = from.movePending;
}

void takeOverMeasurement(AutoGain& to, const AutoGain& from, double levelChange, double eqChange,
                         double residualShiftDb, const float* bandWeights)
{
    carryLevelPowers(to, from, levelChange, bandWeights);
    clearMoves(to);
    const double shaped = eqChange * static_cast<double>(to.offsetGain) / static_cast<double>(from.offsetGain);
    to.smoothedWet = from.smoothedWet * shaped;
    to.smoothedModel = from.smoothedModel * shaped;
    copyMeasurementTime(to, from);
    if (residualShiftDb != 0.0)
    {
        // The model power follows from the drive-side power and the model offset, both the new
        // instance's own: the residual's move is a move of how loud its wet output comes against
        // the old one's. Moved into the model power instead, it would sit in the history the
        // measurement goes on from, and the residual would creep back toward the old instance's
        // as the new samples came in.
        to.residual += residualShiftDb;
        to.smoothedWet *= std::pow(10.0, -0.1 * residualShiftDb);
    }
}

void startPredictionAt(AutoGain& a, const float* bandWeights)
{
    for (AutoGain::BandWeights& record : a.weightRing)
        std::copy_n(bandWeights, AutoGain::bandCount, record.begin());
    a.weightRingFilled = true;
    clearMoves(a);
    std::copy_n(bandWeights, AutoGain::bandCount, std::begin(a.smoothedWeights));
    a.smoothedWeightsValid = true;
}

void moveResidual(AutoGain& a, double shiftDb)
{
    // In the measured powers as well, so the measurement goes on from the moved value.
    a.residual += shiftDb;
    a.smoothedModel *= std::pow(10.0, 0.1 * shiftDb);
}

void AutoGain::cloneFrom(const AutoGain& from)
{
    copyAutoGainState(*this, from);
    wetLoudness[0] = from.wetLoudness[0];
    wetLoudness[1] = from.wetLoudness[1];
    onOffRamp = from.onOffRamp;
    copyRing(powerRing, from.powerRing);
    powerRingIndex = powerRing.empty() ? 0 : std::min(from.powerRingIndex, powerRing.size() - 1);
    powerRingCount = std::min(from.powerRingCount, powerRing.size());
    firstOffsetDb = from.firstOffsetDb;
    lastGainDb = from.lastGainDb;
    previousOffsetDb = from.previousOffsetDb;
    previousOffsetGain = from.previousOffsetGain;
    offsetGain = from.offsetGain;
    offsetDb = from.offsetDb;
}

void AutoGain::processRun(float* const wet[2], const float* inputPower, const float* eqPower, int count, bool on,
                          int preRollLeft, double sampleRate, float offsetArgument, int phase,
                          const float* bandWeights, const float* bandSnapshot, float* rampOut)
{
    const std::size_t n = powerRing.size();
    if (n == 0 || !isUsableSampleRate(sampleRate))
    {
        // Not prepared: the wet passes unscaled, and callers that fade with the ramp still read
        // a value rather than whatever their array held.
        if (rampOut != nullptr)
            std::fill(rampOut, rampOut + std::max(count, 0), static_cast<float>(onOffRamp.stage2));
        return;
    }
    const double fs = sampleRate;

    if (phase == 0)
    {
        // Detector time: 50 ms growing to 0.4 s with the measurement's age, at most 0.14 s for a
        // while after a large tone change.
        const double t = std::min(static_cast<double>(toneCountdown) / (0.15 * fs), 1.0);
        const double tau = std::min(measuredTime + 0.05, 0.4 - 0.26 * t);
        detectorCoefficient = static_cast<float>(std::exp(-1.0 / (tau * fs)));
        const double tauResidual = std::max(0.05 + 0.1 * std::min(measuredTime / 0.4, 1.0), 1e-6);
        residualCoefficient = std::exp(-1.0 / (tauResidual * fs));

        // The offset and its gain are always set together, so the last period's gain is the
        // power of the last offset already.
        const float gain = std::pow(10.0f, -0.1f * offsetArgument);
        const bool first = offsetDb > 1e8f; // no previous period: no interpolation
        previousOffsetDb = first ? offsetArgument : offsetDb;
        previousOffsetGain = first ? gain : offsetGain;
        offsetDb = offsetArgument;
        offsetGain = gain;
    }

    // What of a sample does not wait on the sample before goes over a chunk of the run first:
    // the wet loudness (both channels side by side), its power, the interpolated model offset and
    // its gain. Then the measurement goes sample by sample, and the gains come last: the wet is
    // scaled only after all of it has been read.
    constexpr int chunk = 16;
    const double secondsPerSample = 1.0 / fs;
    for (int base = 0; base < count; base += chunk)
    {
        const int length = std::min(chunk, count - base);
        float loudL[chunk];
        float loudR[chunk];
        processLoudnessPair(wetLoudness[0], wetLoudness[1], wet[0] + base, wet[1] + base, loudL, loudR, length, simd);
        float wetPowers[chunk];
        float offsets[chunk];
        float offsetGains[chunk];
        float gainsDb[chunk];
        float ramps[chunk];
        for (int k = 0; k < length; ++k)
        {
            wetPowers[k] = (loudR[k] * loudR[k] + loudL[k] * loudL[k]) * 0.5f;
            const float a = static_cast<float>(phase + 1 + base + k) * 0.0625f;
            offsets[k] = previousOffsetDb + (offsetArgument - previousOffsetDb) * a;
            offsetGains[k] = previousOffsetGain + (offsetGain - previousOffsetGain) * a;
        }
        for (int k = 0; k < length; ++k)
            gainsDb[k] = measureSample(inputPower[base + k], eqPower[base + k], wetPowers[k], offsets[k],
                                       offsetGains[k], base + k, on, preRollLeft, fs, secondsPerSample,
                                       bandWeights, bandSnapshot, ramps[k]);
        for (int k = 0; k < length; ++k)
        {
            const float gain = decibelGain(gainsDb[k]);
            wet[0][base + k] *= gain;
            wet[1][base + k] *= gain;
        }
        if (rampOut != nullptr)
            std::copy_n(ramps, length, rampOut + base);
    }
    fastSamples = 0;
    movePending = false;
}

[[gnu::always_inline]] inline float AutoGain::measureSample(float input, float eq, float wetPower, float off,
                                                            float offGain, int i, bool on, int preRollLeft, double fs,
                                                            double secondsPerSample, const float* bandWeights,
                                                            const float* bandSnapshot, float& rampOut)
{
    const std::size_t n = powerRing.size();
    if (powerRingCount == 0)
        firstOffsetDb = off;
    powerRing[powerRingIndex] = {input, eq, offGain * eq, off};
    powerRingIndex = powerRingIndex + 1 == n ? 0 : powerRingIndex + 1;
    const DelayedPowers e = powerRing[powerRingIndex];
    float delayedOffset;
    if (powerRingCount + 1 < n)
    {
        delayedOffset = firstOffsetDb; // the ring still fills
        ++powerRingCount;
    }
    else
    {
        delayedOffset = e.offsetDb;
        if (powerRingCount < n)
            ++powerRingCount;
    }

    if (e.input == 0.0f)
    {
        if (silentRun < silentLimit && ++silentRun == silentLimit)
            restartAfterSilence(fs);
    }
    else
    {
        silentRun = 0;
    }

    const double c = detectorCoefficient;
    smoothToward(smoothedInput, e.input, c);
    if (smoothedInput > smallestNormal)
        activeTime += secondsPerSample;
    smoothToward(smoothedEq, e.eq, c);

    // Prediction: the change of the EQ's power response, weighted by the input spectrum,
    // that the delayed drive-side measurement does not show yet.
    float prediction = 0.0f;
    if (!eqActive && eqHold <= 0 && !weightRingFilled)
    {
        weightRingStartFlat = true;
    }
    else
    {
        if (!weightRingFilled)
        {
            // A flat start is the response of an inactive EQ: the first EQ change after a
            // time without one is predicted as the change it is.
            for (BandWeights& record : weightRing)
            {
                if (weightRingStartFlat)
                    record.fill(1.0f);
                else
                    std::copy_n(bandWeights, bandCount, record.begin());
            }
            weightRingFilled = true;
        }
        std::copy_n(bandWeights, bandCount, weightRing[weightRingIndex].begin());
        EqMove& written = moveRing[weightRingIndex];
        written = movePending && i == 0 ? pendingMove : EqMove{};
        weightRingIndex = weightRingIndex + 1 == n ? 0 : weightRingIndex + 1;
        const BandWeights& delayed = weightRing[weightRingIndex];
        const EqMove move = moveRing[weightRingIndex];
        if (move.ratio != 1.0f || move.shiftDb != 0.0f)
        {
            // The delayed powers now come through the moved EQ: the history goes through the
            // same change, so the detectors need not wait 0.4 s and more for the new response's
            // samples to outweigh the old ones (on a drum loop a low cut to 300 Hz leaves a
            // fortieth of the drive-side power), and the prediction starts from here.
            const double r = move.ratio;
            smoothedEq *= r;
            slowEq = static_cast<float>(slowEq * r);
            smoothedModel *= r;
            smoothedWet *= r * std::pow(10.0, -0.1 * static_cast<double>(move.shiftDb));
            residual += move.shiftDb;
            std::copy(delayed.begin(), delayed.end(), std::begin(smoothedWeights));
            smoothedWeightsValid = true;
        }
        if (!smoothedWeightsValid)
        {
            std::copy(delayed.begin(), delayed.end(), std::begin(smoothedWeights));
            smoothedWeightsValid = true;
        }
        const float cw = detectorCoefficient;
        double num = 0.0;
        double den = 0.0;
        for (int j = 0; j < bandCount; ++j)
        {
            smoothedWeights[j] = delayed[static_cast<std::size_t>(j)]
                                 + (smoothedWeights[j] - delayed[static_cast<std::size_t>(j)]) * cw;
            num += static_cast<double>(bandWeights[j]) * static_cast<double>(bandSnapshot[j]);
            den += static_cast<double>(smoothedWeights[j]) * static_cast<double>(bandSnapshot[j]);
        }
        if (num > 1e-30 && den > 1e-30)
            prediction = static_cast<float>(10.0 * std::log10(num / den));
    }

    smoothToward(smoothedWet, wetPower, c);
    smoothToward(smoothedModel, e.eqModel, c);

    // Residual: what the model missed, measured between the drive side and the wet signal.
    float m = static_cast<float>(residual);
    bool valid = false;
    if (smoothedInput > smallestNormal && smoothedWet > smallestNormal && smoothedModel > smallestNormal)
    {
        valid = true;
        const float q = atLeast(static_cast<float>(smoothedModel / smoothedWet), 1e-12f);
        m = atLeast(10.0f * floatLog10(q), -80.0f);
        measuredTime += secondsPerSample;
        m = std::min(m, 24.0f);
        if (holdFraction < 1.0)
        {
            holdFraction = 1.0 + (holdFraction - 1.0) * residualCoefficient;
            if (holdFraction >= 0.999999999999)
                holdFraction = 1.0;
            holdNegative = std::min(0.0f, m);
        }
    }
    if (i < preRollLeft)
    {
        residual = m;
        if (valid)
            holdFraction = 1.0;
    }
    else if (i < fastSamples && valid)
    {
        residual = static_cast<float>(m + (residual - m) * fastCoefficient);
    }

    const float ramp = onOffRamp.next(on ? 1.0f : 0.0f, SnapSmoother::snapTolerance);
    rampOut = ramp;

    if (smoothedInput > smallestNormal && smoothedEq > smallestNormal)
    {
        float w = 0.0f;
        if (eqActive && levelTermValid && i >= fastSamples && i >= preRollLeft && measuredTime > 0.4)
            w = static_cast<float>((1.0 - std::min(eqHold * eqHoldScale, 1.0)) * slowCoefficient);
        slowInput = static_cast<float>(smoothedInput + (slowInput - smoothedInput) * w);
        slowEq = static_cast<float>(smoothedEq + (slowEq - smoothedEq) * w);
        // Without an active EQ this ratio holds still from sample to sample: the log is taken
        // again only when it moves.
        const float ratio = slowInput / slowEq;
        if (!(ratio == levelLogRatio))
        {
            levelLogRatio = ratio;
            levelLogDb = 10.0f * floatLog10(ratio);
        }
        const float l = std::min(atLeast(levelLogDb - prediction, -24.0f), 48.0f);
        if (levelTermValid && i >= preRollLeft)
            levelTerm = l + (levelTerm - l) * levelCoefficient;
        else
            levelTerm = l;
        levelTermValid = true;
    }

    if (eqHold > 0)
        --eqHold;
    if (toneCountdown > 0)
        --toneCountdown;

    residual = m + (residual - m) * residualCoefficient;
    if (std::fabs(residual - m) <= std::max(std::fabs(static_cast<double>(m)), 1.0) * 1e-12)
        residual = m;
    // While the first measurement settles a negative residual acts at once.
    float r = static_cast<float>((1.0 - holdFraction) * holdNegative + static_cast<float>(residual));

    if (previousInput > 0.0)
    {
        // Cap after a switch: at most 3 dB above the old instance's residual, released along
        // a smoothstep.
        const double time = measuredTime;
        const double x = std::min(smoothedInput / previousInput * (time / 0.8) + time / 0.45, 1.0);
        const float s = static_cast<float>((3.0 - 2.0 * x) * (x * x));
        const float excess = std::max(r - (std::max(previousResidual, 0.0f) + 3.0f), 0.0f);
        r = r - (1.0f - s) * excess;
        if (time >= 0.45)
            previousInput = 0.0;
    }

    if (offsetTrim > 0.0f)
        offsetTrim = std::max(offsetTrim - offsetTrimStep, 0.0f);
    else if (offsetTrim < 0.0f)
        offsetTrim = std::min(offsetTrim - offsetTrimStep, 0.0f);

    const float g = autoGainLimit(levelTerm + delayedOffset + r + offsetTrim);
    lastGainDb = g * ramp;
    return lastGainDb;
}

} // namespace brindlow
