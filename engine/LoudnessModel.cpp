#include "Bounds.h"
#include "ChannelProcessor.h"

#include "ChannelChain.h"
#include "CurveAnalysis.h"
#include "CurvePower.h"
#include "Levels.h"
#include "ModelSums.h"
#include "StyleTable.h"

#include <algorithm>
#include <cmath>

namespace brindlow {
namespace {

static_assert(ChannelProcessor::bandCount == modelBands);

constexpr float modelAmplitude = 0.2515f;
// Mean square of a sine of amplitude modelAmplitude.
constexpr double modelReferencePower = 0.031626127660274506;

// The small-signal inverse slope of the curve at t, by a central difference between the curve
// at t + slopeDelta and t - slopeDelta.
constexpr float slopeDelta = 0.0001f;
float slopeFrom(const float (&shapedAround)[2])
{
    return 0.0002f / (shapedAround[0] - shapedAround[1]);
}

// Off the style's own bias point the curve bends a sine differently: the post gain matches the
// deviation energy e1 at the point to the reference's, but never exceeds the inverse slope there.
float offBiasPointPostGain(double referenceEnergy, float referenceSlope, double e1, float slope)
{
    const float matched = static_cast<float>(std::sqrt(referenceEnergy / e1)) * referenceSlope;
    return std::min(matched, slope);
}

// The inverse slope at t; `shapedAt`, if given, receives the curve at t itself, from the same lanes.
float inverseSlope(const StyleRecord& row, float t, SimdLevel level, float* shapedAt = nullptr)
{
    const float x[3] = {t + slopeDelta, t - slopeDelta, t};
    float y[3];
    curveShapes(row, x, shapedAt != nullptr ? 3 : 2, y, level);
    if (shapedAt != nullptr)
        *shapedAt = y[2];
    return slopeFrom({y[0], y[1]});
}

// The deviation energy at t for a sine amplitude and the inverse slope there, their points
// shaped in one call.
double deviationAndSlope(const StyleRecord& row, float amplitude, float t, SimdLevel level, float& slope,
                         float* shapedAt = nullptr)
{
    const float around[2] = {t + slopeDelta, t - slopeDelta};
    float shapedAround[2];
    const double energy = curveDeviationEnergy(row, amplitude, t, level, shapedAt, around, 2, shapedAround);
    slope = slopeFrom(shapedAround);
    return energy;
}

// The deviation energy and inverse slope at the style's bias point b for a sine amplitude, from
// the four-entry cyclic cache when its exact key is there.
const DeviationEntry& referenceDeviation(DeviationEntry (&cache)[4], std::int64_t& next, std::int32_t style,
                                         const StyleRecord& row, float amplitude, float b, SimdLevel level)
{
    for (const DeviationEntry& e : cache)
        if (e.valid && e.style == style && e.amplitude == amplitude && e.biasPoint == b)
            return e;
    DeviationEntry& e = cache[next];
    next = (next + 1) & 3;
    float slope = 0.0f;
    const double energy = deviationAndSlope(row, amplitude, b, level, slope);
    e = {style, amplitude, b, energy, slope, true};
    return e;
}

} // namespace

ModelEntry* ChannelProcessor::findModel(const ModelKey& key)
{
    for (ModelEntry& e : modelCache)
        if (e.valid && e.driveDb == key.driveDb && e.bias == key.bias && e.attenDb == key.attenDb)
            return &e;
    return nullptr;
}

ModelEntry& ChannelProcessor::shaperModel(float driveDb, float bias, float attenDb)
{
    const ModelKey key{driveDb, bias, attenDb};
    float modelDb = 0.0f;
    return *shaperModels(&key, 1, &modelDb);
}

ModelEntry* ChannelProcessor::shaperModels(const ModelKey* keys, int count, float* modelDb)
{
    // Each new entry's distinct phases of the sine, shaped in one call for all of them. At most
    // four new entries in the four-entry cache: none replaces another of the same call.
    struct Fresh
    {
        ModelEntry* entry;
        float s[24];
        float amp;
        float dg;
        float t;
        float shapedBias;
        float postGain;
    };
    Fresh fresh[4];
    int freshCount = 0;
    ModelEntry* later[4] = {};
    ModelEntry* last = nullptr;
    float x[4 * 24];
    int n = 0;
    const StyleRecord& row = styleRecord(style);
    for (int i = 0; i < count && i < 4; ++i)
    {
        ModelEntry* e = findModel(keys[i]);
        last = e;
        bool isFresh = false;
        for (int f = 0; f < freshCount; ++f)
            isFresh = isFresh || fresh[f].entry == e;
        if (e != nullptr && !isFresh)
        {
            modelDb[i] = e->modelDb;
            continue;
        }
        if (e == nullptr)
        {
            e = &modelCache[modelCacheNext];
            modelCacheNext = (modelCacheNext + 1) & 3;
            e->driveDb = keys[i].driveDb;
            e->bias = keys[i].bias;
            e->attenDb = keys[i].attenDb;
            e->valid = true;
            last = e;

            // The level correction's keys share their drive and bias (or attenuation) in pairs:
            // what an earlier new entry of the call formed from the same values is taken from it.
            const Fresh* sameLevel = nullptr;
            const Fresh* sameDrive = nullptr;
            for (int g = 0; g < freshCount; ++g)
            {
                const ModelEntry& o = *fresh[g].entry;
                if (sameLevel == nullptr && o.attenDb == e->attenDb)
                    sameLevel = &fresh[g];
                if (sameDrive == nullptr && o.driveDb == e->driveDb && o.bias == e->bias)
                    sameDrive = &fresh[g];
            }
            Fresh& f = fresh[freshCount++];
            f.entry = e;
            if (sameLevel != nullptr)
            {
                f.amp = sameLevel->amp;
                std::copy_n(sameLevel->s, 24, f.s);
            }
            else
            {
                f.amp = decibelGain(-e->attenDb) * modelAmplitude;
                for (int k = 0; k < 24; ++k)
                    f.s[k] = f.amp * sineTable24[static_cast<std::size_t>(k)];
            }
            if (sameDrive != nullptr)
            {
                f.dg = sameDrive->dg;
                f.t = sameDrive->t;
                f.postGain = sameDrive->postGain;
                f.shapedBias = sameDrive->shapedBias;
            }
            else
            {
                f.dg = decibelGain(e->driveDb);
                f.t = std::min(atLeast(e->bias, -1.0f), 1.0f) * 0.3f + row.biasOffset;
                // The curve at the bias point comes with the post gain there.
                f.postGain = postGainFor(f.t, f.dg, &f.shapedBias);
            }
            // The distinct phases' sines scaled alike: the values of f.s at their first phases
            // (the next entry's points overwrite what lies past them).
            phasePoints(f.dg * row.polarity, f.amp, f.t, x + n, simd);
            n += sinePhases.count;
        }
        later[i] = e;
    }
    if (freshCount == 0)
        return last;
    float shaped[4 * 24];
    curveShapes(row, x, n, shaped, simd);
    for (int f = 0; f < freshCount; ++f)
    {
        const Fresh& m = fresh[f];
        double sumIn = 0.0;
        double sumOut = 0.0;
        modelSamples(shaped + f * sinePhases.count, m.shapedBias, m.postGain, m.s, m.entry->samples, sumIn, sumOut,
                     simd);
        m.entry->modelDb = static_cast<float>(10.0 * std::log10(sumIn / std::max(sumOut, 1e-20)));
    }
    for (int i = 0; i < count && i < 4; ++i)
        if (later[i] != nullptr)
            modelDb[i] = later[i]->modelDb;
    return last;
}

float ChannelProcessor::postGainFor(float t, float dg, float* shapedPoint)
{
    const PostGainEntry& e = postGainCache[postGainSlot(t, dg)];
    if (shapedPoint != nullptr)
        *shapedPoint = e.shapedPoint;
    return e.postGain;
}

int ChannelProcessor::postGainSlot(float t, float dg)
{
    for (int i = 0; i < postGainCacheSize; ++i)
    {
        const PostGainEntry& e = postGainCache[i];
        if (e.valid && e.biasPoint == t && e.driveGain == dg)
            return i;
    }

    const int slot = static_cast<int>(postGainCacheNext);
    postGainCacheNext = (postGainCacheNext + 1) % postGainCacheSize;
    const StyleRecord& row = styleRecord(style);
    const float b0 = row.biasOffset;
    if (deferringPostGains && deferredCount < deferredMost)
    {
        // The key now, so that the ticks after it find it; the value at resolvePostGains. The
        // reference is taken now too, in its order among the others.
        DeferredPostGain& d = deferred[deferredCount++];
        d.slot = slot;
        d.firstPoint = deferredPointCount;
        d.atBiasPoint = t == b0;
        float* const x = deferredPoints + deferredPointCount;
        if (d.atBiasPoint)
        {
            x[0] = t + slopeDelta;
            x[1] = t - slopeDelta;
            x[2] = t;
            deferredPointCount += 3;
        }
        else
        {
            const float amplitude = dg * 0.5f;
            const DeviationEntry& reference =
                referenceDeviation(deviationCache, deviationCacheNext, style, row, amplitude, b0, simd);
            d.referenceEnergy = reference.energy;
            d.referenceSlope = reference.inverseSlope;
            const int n = deviationPoints(row, amplitude, t, x, simd);
            d.slopePoints = n;
            x[n] = t + slopeDelta;
            x[n + 1] = t - slopeDelta;
            deferredPointCount += n + 2;
        }
        postGainCache[slot] = {t, dg, 1.0f, 0.0f, true};
        return slot;
    }

    float post;
    float shaped = 0.0f;
    if (t == b0)
    {
        post = inverseSlope(row, t, simd, &shaped);
    }
    else
    {
        const float amplitude = dg * 0.5f;
        const DeviationEntry& reference =
            referenceDeviation(deviationCache, deviationCacheNext, style, row, amplitude, b0, simd);
        float p2 = 0.0f;
        const double e1 = deviationAndSlope(row, amplitude, t, simd, p2, &shaped);
        post = offBiasPointPostGain(reference.energy, reference.inverseSlope, e1, p2);
    }
    postGainCache[slot] = {t, dg, post, shaped, true};
    return slot;
}

void ChannelProcessor::deferPostGains()
{
    deferringPostGains = true;
    deferredTickStart = postGain;
    deferredCount = 0;
    deferredTicks = 0;
    deferredPointCount = 0;
}

void ChannelProcessor::resolvePostGains(ChainControls* controls, const bool* ticked, int runs)
{
    if (!deferringPostGains)
        return;
    deferringPostGains = false;
    if (deferredTicks == 0)
        return;
    const GainRamp before = deferredTickStart;
    if (deferredCount > 0)
    {
        // Each one's points were formed as postGainFor forms them, shaped here all at once.
        const StyleRecord& row = styleRecord(style);
        float shaped[deferredMost * (deviationPointsMost + 2)];
        curveShapes(row, deferredPoints, deferredPointCount, shaped, simd);
        for (int i = 0; i < deferredCount; ++i)
        {
            const DeferredPostGain& d = deferred[i];
            const float* const y = shaped + d.firstPoint;
            PostGainEntry& e = postGainCache[d.slot];
            if (d.atBiasPoint)
            {
                e.postGain = slopeFrom({y[0], y[1]});
                e.shapedPoint = y[2];
            }
            else
            {
                const int n = d.slopePoints;
                e.postGain = offBiasPointPostGain(d.referenceEnergy, d.referenceSlope, deviationOfShaped(y, simd),
                                                  slopeFrom({y[n], y[n + 1]}));
                e.shapedPoint = y[0];
            }
        }
    }
    // The ramps as the ticks formed them: each from the one before (or the same where the tick
    // snapped it) to its own value.
    GainRamp ramp = before;
    int tick = 0;
    for (int k = 0; k < runs; ++k)
    {
        if (ticked[k] && tick < deferredTicks)
        {
            const TickPostGain& t = deferredTick[tick++];
            ramp.from = ramp.to;
            ramp.to = postGainCache[t.slot].postGain;
            if (t.snapped)
                ramp.snap();
        }
        controls[k].postGain = ramp;
    }
    postGain = ramp;
}

float ChannelProcessor::updateModelTerm(float driveDb, float bias, float attenDb)
{
    // Rounded to 0.01 dB so that tiny spectrum changes do not recompute the model.
    const float a = std::min(atLeast(std::round(attenDb * 100.0f) * 0.01f, -12.0f), 30.0f);
    if (driveDb == modelKey.driveDb && bias == modelKey.bias && a == modelKey.attenDb)
        return modelTerm;

    const ModelEntry& e = shaperModel(driveDb, bias, a);
    // The cosine and sine sums of each harmonic.
    double sums[16];
    harmonicSums(e.samples, sums, simd);
    double power[8];
    double total = 0.0;
    for (int h = 0; h < 8; ++h)
    {
        power[h] = sums[h] * sums[h] + sums[8 + h] * sums[8 + h];
        total += power[h];
    }
    for (int h = 0; h < 8; ++h)
        harmonicShares[h] = total > 1e-30 ? static_cast<float>(power[h] / total) : (h == 0 ? 1.0f : 0.0f);
    harmonicWeightedValid = false;

    modelKey = {driveDb, bias, a};
    modelTerm = std::min(atLeast(e.modelDb, -40.0f), 12.0f);
    return modelTerm;
}

void ChannelProcessor::updatePostCorrection(const float bandSmoothed[bandCount])
{
    if (modelKey.driveDb < -1e8f)
        return; // no model term yet

    double filtered = 0.0;
    double total = 0.0;
    for (int j = 0; j < bandCount; ++j)
    {
        filtered += static_cast<double>(lowCutResponse[j]) * static_cast<double>(bandSmoothed[j]);
        total += static_cast<double>(bandSmoothed[j]);
    }
    const float atten =
        filtered > 1e-30 && total > 1e-30 ? static_cast<float>(-10.0 * std::log10(filtered / total)) : 0.0f;
    updateModelTerm(modelKey.driveDb, modelKey.bias, atten);

    // How much louder the post-shaper EQ makes the harmonics than the fundamental.
    if (!harmonicWeightedValid)
    {
        harmonicWeights(harmonicShares, harmonicResponseByHarmonic, harmonicWeighted, simd);
        harmonicWeightedValid = true;
    }
    double num = 0.0;
    double den = 0.0;
    for (int j = 0; j < bandCount; ++j)
    {
        const double q = static_cast<double>(lowCutResponse[j]) * static_cast<double>(bandSmoothed[j]);
        num += q * harmonicWeighted[j];
        den += q * static_cast<double>(harmonicResponse[j][0]);
    }
    float p = num > 1e-30 && den > 1e-30 ? static_cast<float>(10.0 * std::log10(num / den)) : 0.0f;
    p = std::round(p * 100.0f) * 0.01f;
    postCorrection = std::min(atLeast(p, -12.0f), 12.0f);
}

namespace {

float logHighCut(const EngineSettings& settings)
{
    return std::log(boundedBelowFirst(settings.highcut, 1000.0f, 20000.0f));
}

} // namespace

void ChannelProcessor::controlStep(const EngineSettings& settings, const BandAnalyzer& bank)
{
    const ControlTick tick = smoothControls(settings);
    updateMeasurement(settings, bank, tick);
}

ControlTick ChannelProcessor::smoothControls(const EngineSettings& settings)
{
    const double fs = sampleRate;
    const float tol = SnapSmoother::snapTolerance;
    const float biasS = biasSmoother.next(settings.bias, tol);
    const float lowCutHz =
        std::exp(lowCutSmoother.next(std::log(boundedBelowFirst(settings.lowcut, 20.0f, 1000.0f)), tol));
    const float highCutHz = std::exp(highCutSmoother.next(logHighCut(settings), tol));
    const float toneS = toneSmoother.next(settings.tone, tol);

    // With Auto Gain on, a drive target 16 dB or more above the smoothed drive is approached
    // over 0.1 s instead of 0.02 s.
    const float cur = static_cast<float>(driveSmoother.stage2);
    const float target = driveDb(settings);
    bool slow = false;
    if (settings.autogain)
        slow = target == driveTarget ? slowDrive : target - cur >= 16.0f;
    if (slow != slowDrive)
        driveSmoother.setCoefficients(std::exp(-1.0 / (fs * 0.0625 * std::max(slow ? 0.1 : 0.02, 1e-6))));
    driveTarget = target;
    slowDrive = slow;

    const float d = driveSmoother.next(target, tol);
    const float gain = decibelGain(d);
    driveGain.from = decibelGain(cur);
    driveGain.to = gain;
    updateControls({lowCutHz, highCutHz, toneS, biasS}, gain);

    return {d, biasS,
            ResponseKey{lowCutRamp.to, meterToneLowShelfRamp.to, meterToneHighShelfRamp.to, meterHighCutRamp.to,
                        makeUp.to, lowCutOn, highCutOn}};
}

bool ChannelProcessor::tickRedesignsHighCut(const EngineSettings& settings) const
{
    if (!highCutOn)
        return false; // its design is never heard
    SnapSmoother next = highCutSmoother;
    const float highCutHz = std::exp(next.next(logHighCut(settings), SnapSmoother::snapTolerance));
    return designFresh || highCutHz != designed.highCut;
}

void ChannelProcessor::updateMeasurement(const EngineSettings& settings, const BandAnalyzer& bank,
                                         const ControlTick& tick)
{
    const double fs = sampleRate;
    if (std::fabs(settings.tone - seenTone) >= 6.0f)
        autoGain.toneCountdown = static_cast<std::int32_t>(0.65 * fs);
    if (settings.lowcut != seenLowCut || settings.highcut != seenHighCut || settings.tone != seenTone)
    {
        lowCutHoldDue = lowCutOn && settings.highcut == seenHighCut && settings.tone == seenTone;
        seenLowCut = settings.lowcut;
        seenHighCut = settings.highcut;
        seenTone = settings.tone;
        if (!lowCutHoldDue)
            autoGain.eqHold = autoGain.eqHoldReload;
    }
    autoGain.eqActive = lowCutOn || highCutOn || settings.tone != 0.0f;

    const float d = tick.driveDb;
    const float biasS = tick.bias;

    // Level correction: the model's change at the real input level minus its change at the
    // reference level, accumulated over every drive or bias move.
    if (modelKey.driveDb >= -1e8f && (d != modelKey.driveDb || biasS != modelKey.bias)
        && autoGain.activeTime >= 0.05 && autoGain.smoothedInput > smallestNormal)
    {
        const float lev = std::min(
            atLeast(static_cast<float>(-10.0 * std::log10(autoGain.smoothedInput / modelReferencePower)), -12.0f),
            48.0f);
        const ModelKey old = modelKey;
        const ModelKey keys[4] = {{d, biasS, lev + old.attenDb},
                                  {old.driveDb, old.bias, lev + old.attenDb},
                                  {d, biasS, old.attenDb},
                                  {old.driveDb, old.bias, old.attenDb}};
        float m[4];
        shaperModels(keys, 4, m);
        autoGain.levelCorrection =
            std::min(atLeast(((m[0] - m[1]) + autoGain.levelCorrection) - (m[2] - m[3]), -40.0f), 40.0f);
    }

    updateModelTerm(d, biasS, modelKey.attenDb);
    updateBandResponses(bank, tick.response);
}

void ChannelProcessor::updateBandResponses(const BandAnalyzer& bank, const ResponseKey& key)
{
    if (key.lowCutOn == responseKey.lowCutOn && key.highCutOn == responseKey.highCutOn
        && svfCoeffsEqual(key.lowCut, responseKey.lowCut) && svfCoeffsEqual(key.lowShelf, responseKey.lowShelf)
        && svfCoeffsEqual(key.highShelf, responseKey.highShelf) && svfCoeffsEqual(key.highCut, responseKey.highCut)
        && key.makeUp == responseKey.makeUp)
        return;
    responseKey = key;
    harmonicWeightedValid = false;

    const double fs = sampleRate;
    for (int j = 0; j < bandCount; ++j)
    {
        const double f = bank.bandCentres[j];
        lowCutResponse[j] = lowCutOn ? svfPowerResponse(key.lowCut, f, fs) : 1.0f;
        for (int h = 1; h <= 8; ++h)
        {
            const double hf = h * f;
            float r = 0.0f;
            if (hf < 0.49 * fs)
            {
                r = svfPowerResponse(key.highShelf, hf, fs) * key.makeUp * key.makeUp
                    * svfPowerResponse(key.lowShelf, hf, fs);
                if (highCutOn)
                    r = r * svfPowerResponse(key.highCut, hf, fs);
            }
            harmonicResponse[j][h - 1] = r;
            harmonicResponseByHarmonic[h - 1][j] = r;
        }
        bandWeights[j] = lowCutResponse[j] * harmonicResponse[j][0];
    }
}

} // namespace brindlow
