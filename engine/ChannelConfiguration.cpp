/*
 * Derives the instance key from the settings, (re)configures a ChannelProcessor for a key and
 * settings snapshot, and turns each control tick's smoothed values into filter designs and ramp
 * targets. configure must follow prepare: it resets the running state, stores the key, then
 * designs the fixed style filters and kernel at the oversampled rate that the just-stored quality
 * gives. It sets designFresh, so the first updateControls afterwards designs every filter and
 * snaps every ramp to its target instead of gliding from defaults. Later ticks redesign only what
 * differs from the stored controls and ramp from the old targets to the new.
 */
#include "Bounds.h"
#include "ChannelProcessor.h"

#include "ShaperModelStore.h"
#include "StyleTable.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brindlow {
namespace {

// The bias offset at the kernel input: the style's own plus 0.3 per unit of "bias".
float biasOffset(const StyleRecord& row, float bias)
{
    // The input is held to −1..1, so the added term stays within ±0.3. For example, bias 0.5 adds
    // 0.15, and bias 3 adds 0.3.
    return row.biasOffset + 0.3f * std::min(atLeast(bias, -1.0f), 1.0f);
}

} // namespace

ChannelKey channelKeyOf(const EngineSettings& s)
{
    // Values that only change design parameters stay out of the key; the fields here are the ones
    // that need a new instance.
    ChannelKey key;
    key.style = clampStyle(s.style);
    key.quality = std::clamp(s.quality, 0, 2);
    key.thump = s.thump;
    key.steep = s.steep;
    // The thresholds sit just inside the ends of the ranges: a low cut at 20 Hz or a high cut at
    // 20000 Hz counts as off.
    key.lowCutOn = s.lowcut > 20.5f;
    key.highCutOn = s.highcut < 19999.0f;
    return key;
}

float ChannelProcessor::driveDb(const EngineSettings& settings) const
{
    const StyleRecord& row = styleRecord(style);
    // A negative or NaN drive fails the comparison and becomes 0. Drive and punish are each capped
    // at 10.
    const float d = std::min(settings.drive > 0.0f ? settings.drive : 0.0f, 10.0f);
    const float p = std::min(settings.punish > 0.0f ? settings.punish : 0.0f, 10.0f);
    // Punish adds 2 dB per unit. For example, drive 5 with exponent 2, a 40 dB range and a 0 dB
    // base gives 0.25·40 = 10 dB, and punish 3 adds 6 dB for 16 dB.
    return std::pow(d * 0.1f, row.driveExponent) * row.driveRangeDb + row.driveBaseDb + (p + p);
}

void ChannelProcessor::configure(const EngineSettings& settings, const ChannelKey& key)
{
    // Clearing first keeps filter, oversampler and kernel state of the previous key out of the new
    // configuration.
    reset();

    style = clampStyle(key.style);
    quality = std::clamp(key.quality, 0, 2);
    thump = key.thump;
    steep = key.steep;
    lowCutOn = key.lowCutOn;
    highCutOn = key.highCutOn;

    driveTarget = driveDb(settings);
    slowDrive = false;
    // Control rate fs/16 with a 20 ms time constant. At 48 kHz that is 60 ticks, so the
    // coefficient is about 0.9835. setValue then starts the smoother at the target, with no glide.
    driveSmoother.setCoefficients(std::exp(-1.0 / ((sampleRate * 0.0625) * 0.02)));
    driveSmoother.setValue(driveTarget);

    copiedState = false;
    continuesState = false;
    handOver = false;

    // The oversampled section (kernel 6, droop FIR 3 and trim samples at the top rate) counts
    // as floor((R + 8)/R) base samples; the rest of the way to the engine latency is outputDelay.
    const int r = 2 << quality;
    // At quality 2, latency is the 8x oversampler's latency plus 2, so outputDelay comes to 0; the
    // lower qualities get the difference as padding.
    outputDelay = latency - oversamplers[quality][0].latency - (r + 8) / r;
    // The trim length for r = 2, 4, 8 is 1, 3, 7, which fits DroopRecord's seven-entry trim
    // buffer.
    const int trimLength = r - 1 - (r + 8) % r;

    const StyleRecord& row = styleRecord(style);
    const ShaperModel* model = getShaperModel(style);
    // oversampledRate reads the quality stored above, so that quality must be set before this
    // call.
    designStyleFilters();

    const double fsOS = oversampledRate();
    const float u = biasOffset(row, settings.bias);
    for (ChannelState& ch : channels)
    {
        // The steep sections keep their own rate because designSteepHighCut in updateControls
        // takes no rate argument.
        ch.steepOnePole.sampleRate = static_cast<float>(fsOS);
        ch.steepSection1.sampleRate = static_cast<float>(fsOS);
        ch.steepSection2.sampleRate = static_cast<float>(fsOS);
        ch.steepSection1.state = SvfState{};
        ch.steepSection2.state = SvfState{};

        // The FIR taps, the trim and the kernel all follow the droop correction designed in
        // prepare for this quality.
        ch.droop.fir.setTaps(droopCorrections[quality]);
        ch.droop.trimLength = trimLength;
        ch.droop.clear();

        ch.kernel.configure(row, droopCorrections[quality], fsOS, static_cast<double>(u), model);
    }

    // This forces the next updateControls to design the tone, the low cut and the high cut, and to
    // snap every ramp.
    designFresh = true;

    // The sentinels lie below −1e8, so no model term exists yet and the next model update computes
    // it anew.
    modelKey.driveDb = -1e9f;
    modelKey.bias = -1e9f;
    autoGain.onOffRamp.setValue(settings.autogain ? 1.0 : 0.0);
    // These record the snapshot so that later ticks can detect which control moved.
    seenLowCut = settings.lowcut;
    seenHighCut = settings.highcut;
    seenTone = settings.tone;
    autoGain.eqActive = lowCutOn || highCutOn || settings.tone != 0.0f;

    biasSmoother.setValue(settings.bias);
    toneSmoother.setValue(settings.tone);
    // The cut smoothers work in ln Hz, within the same ranges that updateControls clamps to.
    lowCutSmoother.setValue(std::log(boundedBelowFirst(settings.lowcut, 20.0f, 1000.0f)));
    highCutSmoother.setValue(std::log(boundedBelowFirst(settings.highcut, 1000.0f, 20000.0f)));
}

void ChannelProcessor::designStyleFilters()
{
    const StyleRecord& row = styleRecord(style);
    const double fs = sampleRate;
    const double fsOS = oversampledRate();
    for (ChannelState& ch : channels)
    {
        // Both input high-passes run at the host rate, before upsampling; the rest of the style
        // filters run at the oversampled rate.
        designBiquad(ch.inputHighPass, HighPass, fs, row.inputHighPassHz, row.inputHighPassQ, 0.0);
        designBiquad(ch.dryInputHighPass, HighPass, fs, row.inputHighPassHz, row.inputHighPassQ, 0.0);
        designBiquad(ch.preFilter, row.preFilterType, fsOS, row.preFilterHz, row.preFilterQ, row.preFilterGainDb);
        designBiquad(ch.postFilter, row.postFilterType, fsOS, row.postFilterHz, row.postFilterQ, row.postFilterGainDb);
        // A zero lowPassHz means the style has no extra low-pass; startRun tests the same
        // condition, and runChain then skips the filter.
        if (row.lowPassHz > 0.0f)
        {
            designBiquad(ch.extraLowPass, LowPass, fsOS, row.lowPassHz, 0.5, 0.0);
        }
        else
        {
            // Assigning to the BiquadCoeffs base replaces only the coefficients; clear() then
            // empties the state.
            static_cast<BiquadCoeffs&>(ch.extraLowPass) = BiquadCoeffs{};
            ch.extraLowPass.clear();
        }
        designBiquad(ch.fixedLowShelf, row.lowShelfType, fsOS, row.lowShelfHz, row.lowShelfQ, row.lowShelfGainDb);
        designBiquad(ch.fixedHighShelf, row.highShelfType, fsOS, row.highShelfHz, row.highShelfQ,
                     row.highShelfGainDb);
    }
}

void ChannelProcessor::updateControls(const FilterControls& c, float driveGainTo)
{
    // Snapping first makes this tick's ramps start from where the last tick's ramps ended.
    for (SvfRamp* ramp : {&lowCutRamp, &toneLowShelfRamp, &toneHighShelfRamp, &meterToneLowShelfRamp,
                          &meterToneHighShelfRamp, &meterHighCutRamp})
        ramp->snap();
    makeUp.snap();
    const bool fresh = designFresh;
    const double fs = sampleRate;
    const double fsOS = oversampledRate();
    const double pi = std::numbers::pi;

    if (fresh || c.tone != designed.tone)
    {
        // Positive tone lowers the lows (256 Hz shelf), negative the highs (993 Hz shelf); the
        // make-up lifts the level back by up to 4.77 dB.
        const float t = std::min(atLeast(c.tone, -12.0f), 12.0f) / 12.0f;
        const float gainHigh = std::min(t, 0.0f) * 23.8f;
        const float gainLow = -std::max(t, 0.0f) * 23.7f;
        // The meter shelves are designed at the host rate and the signal shelves at the
        // oversampled rate, both with the same gains.
        svfHighShelf(meterToneHighShelfRamp.to, fs, 993.0, 0.35, gainHigh);
        svfLowShelf(meterToneLowShelfRamp.to, fs, 256.0, 0.35, gainLow);
        svfHighShelf(toneHighShelfRamp.to, fsOS, 993.0, 0.35, gainHigh);
        svfLowShelf(toneLowShelfRamp.to, fsOS, 256.0, 0.35, gainLow);
        makeUp.to = std::pow(10.0f, std::fabs(t) * 4.77f * 0.05f);
    }

    if (fresh || c.lowCut != designed.lowCut)
    {
        const float f = std::min(atLeast(c.lowCut, 20.0f), 1000.0f);
        // Thump raises Q from 0.76 to 1.33 and the frequency warp from 0.94 to 0.95. The low cut
        // is designed at the host rate because startRun applies it before upsampling.
        const double q = thump ? 1.33 : 0.76;
        const float warp = thump ? 0.95f : 0.94f;
        const float k = static_cast<float>(1.0 / q);
        const float g = static_cast<float>(std::tan(static_cast<double>(f * warp) * pi / fs));
        lowCutRamp.to = SvfCoeffs{g, k, 1.0f, -k, -1.0f}; // x − k·band − low: a high-pass
    }

    if (fresh || c.highCut != designed.highCut)
    {
        const float f = std::min(atLeast(c.highCut, 1000.0f), 20000.0f);
        // The meter's high cut is capped at 0.45·fs to keep tan finite below Nyquist; at 44.1 kHz
        // a 20 kHz setting becomes 19845 Hz.
        const float g = static_cast<float>(std::tan(std::min(0.45 * fs, static_cast<double>(f)) * pi / fs));
        // The mix picks the low-pass output, with k = √2.
        meterHighCutRamp.to = SvfCoeffs{g, 1.4142135f, 0.0f, 0.0f, 1.0f};
        for (ChannelState& ch : channels)
        {
            if (steep)
                designSteepHighCut(ch.steepOnePole, ch.steepSection1, ch.steepSection2, f);
            else
                ch.gentleHighCut.design(fsOS, f);
        }
    }

    // These are the stored controls that the next tick's comparisons use.
    designed = c;

    const float u = biasOffset(styleRecord(style), c.bias);
    const int postSlot = postGainSlot(u, driveGainTo);
    // A new slot filled while deferring holds its post gain only after resolvePostGains runs; the
    // ramps of those ticks are formed there.
    const float post = postGainCache[postSlot].postGain; // while deferring, resolvePostGains sets it
    bias.from = bias.to;
    bias.to = u;
    postGain.from = postGain.to;
    postGain.to = post;

    // On a fresh design, both ends of every ramp take the new target, so the first block does not
    // glide.
    if (fresh)
    {
        for (SvfRamp* ramp : {&lowCutRamp, &toneLowShelfRamp, &toneHighShelfRamp, &meterToneLowShelfRamp,
                              &meterToneHighShelfRamp, &meterHighCutRamp})
            ramp->snap();
        bias.snap();
        postGain.snap();
        makeUp.snap();
        designFresh = false;
    }
    // This records the tick's slot and whether it snapped, so that resolvePostGains can rebuild
    // the ramps in tick order.
    if (deferringPostGains && deferredTicks < deferredMost)
        deferredTick[deferredTicks++] = {postSlot, fresh};

    // When both oversampled shelves stay still for the block, their factors are computed once
    // here, and runChain skips the per-sample ramp.
    toneFixed = svfCoeffsEqual(toneLowShelfRamp.from, toneLowShelfRamp.to)
                && svfCoeffsEqual(toneHighShelfRamp.from, toneHighShelfRamp.to);
    if (toneFixed)
    {
        toneLowShelfFixed = svfFactors(toneLowShelfRamp.to.g, toneLowShelfRamp.to.k);
        toneHighShelfFixed = svfFactors(toneHighShelfRamp.to.g, toneHighShelfRamp.to.k);
    }
}

} // namespace brindlow
