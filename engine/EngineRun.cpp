#include "Bounds.h"
#include "ChannelChain.h"
#include "FadeCurve.h"
#include "Levels.h"
#include "SaturatorEngine.h"
#include "StyleTable.h"
#include "SwitchRules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace brindlow {

void SaturatorEngine::process(float* left, float* right, int n, const EngineSettings& s)
{
    if (n < 1)
        return;
    if (!prepared || !modelsReady)
    {
        passDry(left, right, n);
        return;
    }

    if (!firstProcessDone)
    {
        outputSmoother.setValue(s.output);
        mixSmoother.setValue(s.mix);
        instances[activeIndex].configure(s, channelKeyOf(s));
        for (ChannelProcessor& instance : instances)
            instance.autoGain.onOffRamp.setValue(s.autogain ? 1.0 : 0.0);
        currentSettings = s;
        seenGeneration = s.generation;
        firstProcessDone = true;
    }

    for (int done = 0; done < n;)
    {
        const int ran = processRunsAhead(left + done, right + done, n - done, s);
        if (ran > 0)
        {
            done += ran;
            continue;
        }
        if (fading && fadePosition == 0)
            endPreRoll();
        if (gridPhase == 0)
            controlUpdate(s);

        int c = std::min(maxRun - gridPhase, n - done);
        if (fading)
            c = fadeRunLength(c, fadePosition);
        processRun(left + done, right + done, c, s);
        gridPhase = (gridPhase + c) & 15;
        done += c;
    }
    // The warm-up keeps pace with the pre-roll, so no block bears more than its share of it.
    if (fading && fadePosition < 0)
        outputHighPassWarmUp.advanceAfterBlock(n, -fadePosition);
}

namespace {

// At a change of style between two curves of the same polarity the new instance's 16 Hz output
// high-pass goes on from the old one's: it holds the curve's offset and the lowest part of the
// programme, which the two outputs share, while from rest over the pre-roll it still rang from
// the first samples (mid-kick, in a drum loop) well into the fade: Triode into Tube peaked 5.0 dB
// over both settings in a quiet 5 ms window 40 ms after the switch (1.9 dB with the old state).
// Where the polarity changes, the curve's even products, most of that state, change sign, and
// the state is left to the new instance.
void takeOutputHighPass(ChannelProcessor& incoming, const ChannelProcessor& outgoing)
{
    if (styleTable[std::size_t(incoming.style)].polarity != styleTable[std::size_t(outgoing.style)].polarity)
        return;
    for (int c = 0; c < 2; ++c)
    {
        SixteenHzHighPass& to = incoming.channels[c].outputHighPass;
        const SixteenHzHighPass& from = outgoing.channels[c].outputHighPass;
        to.s = from.s;
        to.ic1 = from.ic1;
        to.ic2 = from.ic2;
    }
}

} // namespace

void SaturatorEngine::endPreRoll()
{
    ChannelProcessor& outgoing = instances[activeIndex];
    ChannelProcessor& incoming = instances[1 - activeIndex];
    outputHighPassWarmUp.applyTo(incoming, preRollLength);
    // A new instance that does not go on from the old one's state has measured only the second
    // half of the pre-roll, far too little for material that comes in hits: with Auto Gain on in
    // both settings it takes over what of the old instance's long measurement applies to it.
    const bool measurementTakenOver = !incoming.continuesState && incoming.handOver && currentSettings.autogain
                                      && pendingSettings.autogain && handOverMeasurement();
    if (freshFade && incoming.style != outgoing.style && currentSettings.autogain && pendingSettings.autogain)
        takeOutputHighPass(incoming, outgoing);
    if (levelMatchPending)
    {
        // A measurement taken over gives the old instance's gain moved by the model's change.
        const float oldGainDb = outgoing.autoGain.lastGainDb;
        const float newGainDb = measurementTakenOver
                                    ? oldGainDb + (incoming.autoGain.offsetDb - outgoing.autoGain.offsetDb)
                                    : incoming.autoGain.lastGainDb;
        const float d =
            std::clamp((incoming.modelTerm - outgoing.modelTerm) + (oldGainDb - newGainDb), -2.5f, 2.5f);
        incoming.autoGain.offsetTrim = d;
        incoming.autoGain.offsetTrimStep = d / static_cast<float>(0.3 * sampleRate);
        levelMatchPending = false;
    }
    if (incoming.continuesState)
    {
        // On noise the pre-roll the new instance has measured itself stands for the rest, and an
        // EQ change moves the residual by what the old one's carries no trace of: on pink noise
        // Tone -12 moves it by +3.7 dB, in the same direction as the level term, High Cut 1 kHz
        // by +2.2 dB. The measurement goes on from the old one's with the residual the new
        // instance has found. Its own smoothed residual still leans toward its start at 0, so
        // the residual is taken from its powers. Not on a held tone, whose pre-roll holds about
        // a period of a low note (Tone +12 on a 110 Hz sine came out 2 dB low), nor where the
        // pre-roll leaves under 8 ms past the latency (below about 32 kHz).
        const AutoGain& own = incoming.autoGain;
        const double deviation = meter.spectrumDeviationDb();
        const bool measured = !incoming.copiedState && currentSettings.autogain && pendingSettings.autogain;
        const bool ownResidual = measured && own.smoothedWet > smallestNormal
                                 && own.smoothedModel > smallestNormal && own.measuredTime >= ownResidualSeconds
                                 && deviation >= noiseSpectrumDb && deviation < steadySpectrumDb
                                 && std::fabs(eqChangeDb()) >= smallestEqChangeDb;
        const double ownResidualDb = ownResidual ? 10.0 * std::log10(own.smoothedModel / own.smoothedWet) : 0.0;
        copyAutoGainState(incoming.autoGain, outgoing.autoGain);
        if (ownResidual)
            moveResidual(incoming.autoGain, ownResidualDb - outgoing.autoGain.residual);
        // On material in hits the prediction term would weigh the EQ change by the spectrum of
        // the moment: switched just before a kick it saw the hats only and the level sank by up
        // to 4 dB (Thump at 120 Hz on the drum loop). The change goes into the carried level
        // powers instead, weighted by the slow spectrum as at a hand-over to a new low cut, and
        // the prediction starts from the new response. Where the low cut and the high cut move
        // together, the level powers go through the change as their own detector weighs the
        // spectrum (see handOverMeasurement): a low cut moving while a steep high cut at 3.4 kHz
        // came on peaked +5.9 dB on the drum loop through the slow spectrum.
        if (measured && deviation >= steadySpectrumDb && std::fabs(eqChangeDb()) >= smallestEqChangeDb)
        {
            const double change = eqChange();
            const double levelChange = bothCutsMove() ? levelEqChange() : change;
            takeOverMeasurement(incoming.autoGain, outgoing.autoGain, levelChange, change, 0.0,
                                incoming.bandWeights);
            startPredictionAt(incoming.autoGain, incoming.bandWeights);
        }
    }
    else if (incoming.handOver && currentSettings.autogain)
    {
        takeOver(mixEstimators[1 - activeIndex], mixEstimators[activeIndex], true);
        handOverActive = true;
    }
}

namespace {

// The change of the EQ's power response from one instance to another, weighted by a spectrum of
// the input per band (1 exactly where the responses are the same).
double responseChange(const ChannelProcessor& incoming, const ChannelProcessor& outgoing, const double* spectrum)
{
    double to = 0.0;
    double from = 0.0;
    for (int j = 0; j < ChannelProcessor::bandCount; ++j)
    {
        to += static_cast<double>(incoming.bandWeights[j]) * spectrum[j];
        from += static_cast<double>(outgoing.bandWeights[j]) * spectrum[j];
    }
    const bool sameEq = std::equal(std::begin(incoming.bandWeights), std::end(incoming.bandWeights),
                                   std::begin(outgoing.bandWeights));
    return sameEq || !(to > 1e-30 && from > 1e-30) ? 1.0 : to / from;
}

} // namespace

double SaturatorEngine::eqChange(bool atReferenceRate) const
{
    double slow[ChannelProcessor::bandCount];
    if (atReferenceRate)
        meter.referenceSpectrum(slow);
    else
        std::copy(std::begin(meter.bandSmoothed), std::end(meter.bandSmoothed), slow);
    return responseChange(instances[1 - activeIndex], instances[activeIndex], slow);
}

double SaturatorEngine::eqChangeDb() const
{
    return 10.0 * std::log10(eqChange());
}

double SaturatorEngine::levelEqChange() const
{
    double seen[ChannelProcessor::bandCount];
    meter.levelSpectrum(seen);
    return responseChange(instances[1 - activeIndex], instances[activeIndex], seen);
}

double SaturatorEngine::unmixedEqChange() const
{
    double unmixed[ChannelProcessor::bandCount];
    meter.unmixedSpectrum(unmixed);
    return responseChange(instances[1 - activeIndex], instances[activeIndex], unmixed);
}

bool SaturatorEngine::bothCutsMove() const
{
    // The meter's low-pass stands for the high cut in the band weights, so its design tells.
    const ChannelProcessor& incoming = instances[1 - activeIndex];
    const ChannelProcessor& outgoing = instances[activeIndex];
    const bool highCutMoves =
        incoming.highCutOn != outgoing.highCutOn
        || (incoming.highCutOn && incoming.meterHighCutRamp.to.g != outgoing.meterHighCutRamp.to.g);
    return highCutMoves
           && !std::equal(std::begin(incoming.lowCutResponse), std::end(incoming.lowCutResponse),
                          std::begin(outgoing.lowCutResponse));
}

bool SaturatorEngine::handOverMeasurement()
{
    ChannelProcessor& outgoing = instances[activeIndex];
    ChannelProcessor& incoming = instances[1 - activeIndex];
    const bool sameLowCut = std::equal(std::begin(incoming.lowCutResponse), std::end(incoming.lowCutResponse),
                                       std::begin(outgoing.lowCutResponse));
    const bool inHits = meter.spectrumDeviationDb() >= steadySpectrumDb;
    // A new low cut on steady material (noise, a held tone): the few milliseconds the new
    // instance has measured itself stand for the rest.
    if (!sameLowCut && !inHits)
        return false;
    // The whole measurement goes on through the EQ's change weighted by the slow spectrum.
    // The level term's drive-side powers go through the change as their own detector weighs it
    // (InputMeter::levelSpectrum: the band powers unmixed from the band-passes' skirts, weighted
    // in time as a 0.4 s detector). The slow spectrum lags that detector by about 0.1 s, and its
    // raw band powers give the hats of a drum loop, in the top bands, less than half the share
    // the detector sees. Tone +12 takes the kick away and leaves the hats: there the slow
    // spectrum put the carried drive-side power 1.3 dB low on average and up to 2.9 dB, the
    // level term as much too high, and Style with Tone +12 peaked +4.1 dB. A new low
    // cut keeps the slow spectrum's change for the level powers too: its residual's move on hits
    // (hitsLevelShare) was fitted with that change, and Low Cut 600 Hz on the drum loop went to
    // +3.7 / -3.8 dB (13 of 24 places of the beat outside) with the detector's. Where the high
    // cut moves as well, the low cut's share of the slow spectrum is no longer the hats but the
    // kick's skirts in the band-passes around 300 to 600 Hz, which the cut leaves at the band
    // centres: Low Cut 150 -> 420 Hz with a high cut at 3.4 kHz took 16.2 dB of drive-side power
    // away, the slow spectrum said 11.1 dB and the level's own detector 16.2 dB.
    // A new low cut's change, and the residual's move on hits fitted with it, hold for the band
    // powers at the meter's reference rate. Above it the top bands' skirts are not squeezed by the
    // Nyquist frequency: the same drum loop, band-limited, gave a 96 kHz bank's slow spectrum 1 to
    // 7 dB more in its top five bands and put Low Cut 300 Hz at -13.0 dB of drive-side power
    // against -13.7 dB at 48 kHz (the detector: -14.4 and -14.2 dB); its switches came out up to
    // +3.4 / -3.7 dB where 48 kHz stays within +3.0 / -2.9. At the same low cut the raw powers stay:
    // weighed as at the reference rate, A/B Style with Tone +12 went to +3.9 / -4.7 dB at 96 kHz.
    const double change = eqChange(!sameLowCut);
    const bool bothCuts = bothCutsMove();
    double levelChange = sameLowCut || bothCuts ? levelEqChange() : change;
    // A band-pass above a new low cut also passes the kick's skirts from below it, which the cut
    // takes away: on material the kick carries, the raw slow spectrum leaves that power in. On the
    // drum loop with its hats 6.7 dB down, Low Cut 300 Hz took 17.8 dB of drive-side power away,
    // the slow spectrum said 15.1 dB and the same spectrum unmixed from the skirts 18.0 dB, and
    // the switches peaked +4.0 / -5.2 dB (the loop made at 96 kHz, whose hats lie mostly above
    // the meter's low-pass, +3.6 / -3.9 dB). Where the unmixed spectrum says the cut takes more,
    // the level powers go through its change; where it says less (Low Cut 600 Hz on the drum
    // loop: 15.5 dB, the slow spectrum 16.9 dB, the detector 15.4 dB), they keep the slow
    // spectrum's, with which the residual's move on hits was fitted: with the unmixed change
    // there that switch peaked +4.0 dB at 11 of 24 places of the beat. With a change of style as
    // well the slow spectrum's change stays: A/B Style + Low Cut 250 Hz + Tone +4 on the drum loop
    // sank from -3.1 to -3.4 dB with the unmixed one.
    if (!sameLowCut && !bothCuts && incoming.style == outgoing.style)
    {
        const double unmixed = unmixedEqChange();
        if (std::fabs(std::log(unmixed)) > std::fabs(std::log(change)))
            levelChange = unmixed;
    }
    const double levelChangeDb = -10.0 * std::log10(change);
    // Otherwise the new instance goes on from the old one's long measurement: in a gap between
    // drum hits or on a hit alone its own few milliseconds put the level term and the residual
    // up to 10 dB from their long-term values. The level term follows the EQ's change. The
    // residual moves where the switch is known to move it, and then finds its own value at the
    // long measurement's pace. The style's own filters around the curve, which the loudness
    // model leaves out, give the new spectrum another loudness than the old one: Tone +12 or a
    // low cut leaves mostly the hats of a drum loop, which Tube's high shelf lifts by 6.5 dB,
    // Tape's hardly at all. On material in hits an EQ that takes drive-side power away also
    // takes part of the squashing of the hits with it. A change of style alone moves the
    // residual by its filters' loudness as well: Transformer's low shelves around the curve
    // (+6 dB before it, -6 dB after) and its extra low-pass put its residual 3.5 dB above the
    // other styles' on the drum loop and 2 to 4 dB on pink noise, and a switch into or out of it
    // sat that far from both settings until the long measurement caught up. There the filters
    // weigh the spectrum as the residual's own 0.4 s detectors saw it (on the drum loop the slow
    // spectrum left the switch out of Transformer peaking up to +3.6 dB, the detector's +3.4).
    // With the same style an EQ change under 0.01 dB (two instances ramped to the same EQ) moves
    // nothing.
    const bool styleAlone = std::fabs(levelChangeDb) < smallestEqChangeDb && incoming.style != outgoing.style;
    double shift = 0.0;
    if (std::fabs(levelChangeDb) >= smallestEqChangeDb || styleAlone)
    {
        float seen[ChannelProcessor::bandCount];
        if (styleAlone)
        {
            double weighed[ChannelProcessor::bandCount];
            meter.levelSpectrum(weighed);
            std::copy(std::begin(weighed), std::end(weighed), seen);
        }
        else if (meter.bandRemixed && !sameLowCut)
        {
            double reference[ChannelProcessor::bandCount];
            meter.referenceSpectrum(reference);
            std::copy(std::begin(reference), std::end(reference), seen);
        }
        const float* spectrum = styleAlone || (meter.bandRemixed && !sameLowCut) ? seen : meter.bandSmoothed;
        const float* centres = meter.bandAnalyzer.bandCentres;
        shift = outgoing.styleFilterLoudnessDb(spectrum, centres) - incoming.styleFilterLoudnessDb(spectrum, centres);
        // That share was fitted on a low cut alone. Where the high cut moves with it, the steady
        // renders show no such move: Low Cut 150 -> 420 Hz with a steep high cut at 3.4 kHz moved
        // the residual by +0.3 dB (the style filters' move: +0.4 dB), the share by -2.2 dB, and
        // that switch still peaked +3.6 dB once the level term went through the right change.
        if (inHits && !bothCuts)
            shift -= hitsLevelShare * levelChangeDb;
    }
    if (returnResidualValid)
        shift = returnResidual - outgoing.autoGain.residual;
    takeOverMeasurement(incoming.autoGain, outgoing.autoGain, levelChange, change, shift, incoming.bandWeights);
    residualCarried = styleAlone;
    return true;
}

void SaturatorEngine::passDry(float* left, float* right, int n)
{
    for (int i = 0; i < n; ++i)
    {
        left[i] = dryDelay[0].process(left[i], latency);
        right[i] = dryDelay[1].process(right[i], latency);
    }
}

void SaturatorEngine::processRun(float* left, float* right, int n, const EngineSettings& s)
{
    const int oldIndex = activeIndex;
    const int newIndex = 1 - activeIndex;
    ChannelProcessor& outgoing = instances[oldIndex];
    ChannelProcessor& incoming = instances[newIndex];
    const int phase = gridPhase;
    const float* const input[2] = {left, right};

    float dry[2][maxRun];
    dryDelay[0].processRun(left, dry[0], n, latency);
    dryDelay[1].processRun(right, dry[1], n, latency);
    float inputPower[maxRun];
    meter.process(left, right, n, inputPower);

    float wetA[2][maxRun];
    float dryA[2][maxRun];
    float wetB[2][maxRun];
    float dryB[2][maxRun];
    // The instances share no state: during a switch both chains run over the run together.
    if (fading)
        ChannelProcessor::processPair(outgoing, incoming, input, n, phase, dry, wetA, dryA, wetB, dryB);
    else
        outgoing.process(input, n, phase, wetA, dry, dryA);
    finishRun(left, right, n, s, phase, dry, inputPower, wetA, dryA, outgoing.eqPower, wetB, dryB, incoming.eqPower);
}

bool SaturatorEngine::steadyTick(const EngineSettings& s) const
{
    // The conditions under which controlUpdate neither starts nor turns a switch.
    const ChannelProcessor& active = instances[activeIndex];
    return !fading && s.generation == seenGeneration && channelKeyOf(s) == configuredKey(active)
           && !autoGainForcesSwitch(active, currentSettings, s);
}

float SaturatorEngine::estimatorCoefficientNow() const
{
    return static_cast<float>(std::exp(-1.0 / (std::min(estimatorAge + 0.05, 0.4) * sampleRate)));
}

bool SaturatorEngine::fadeTick(const EngineSettings& s) const
{
    // With the generation recorded controlUpdate neither turns the fade nor starts a switch.
    return fading && s.generation == seenGeneration;
}

int SaturatorEngine::fadeRunLength(int c, int position) const
{
    c = std::min(c, currentFadeLength - position);
    const ChannelProcessor& incoming = instances[1 - activeIndex];
    if ((incoming.continuesState || incoming.handOver) && position < 0)
        c = std::min(c, -position);
    return c;
}

int SaturatorEngine::processRunsAhead(float* left, float* right, int n, const EngineSettings& s)
{
    constexpr int most = ChainRuns::maxRuns;
    const bool fade = fading;
    if (gridPhase == 0 && !(fade ? fadeTick(s) : steadyTick(s)))
        return 0;
    // The pre-roll's end hands state over between the instances, chain and measurement alike:
    // only the first run of the runs ahead may start there.
    if (fade && fadePosition == 0)
        endPreRoll();

    ChannelProcessor& active = instances[activeIndex];
    ChannelProcessor& incoming = instances[1 - activeIndex];
    ChainRuns& chain = steadyRuns;
    ChainRuns& incomingChain = incomingRuns;
    chain.count = 0;
    int start[most];
    int length[most];
    int phase[most];
    bool tick[most];
    ControlTick control[2][most];
    // The new instance's settings before the run that first takes the snapshot (followsFrom).
    const EngineSettings followedBefore = pendingSettings;
    int followsFrom = most;

    // The chain's side of each run's tick, in order, with what the run's chain reads from it:
    // nothing there comes from the measurement or the mix. A new high-cut design ends the runs
    // ahead, as it is held in the filters themselves, and so does a speed-up of the new
    // instance's sag followers, held in its kernel. One instance's ticks put their new post
    // gains off, to shape all their curve points in one call before the runs.
    static_assert(ChannelProcessor::deferredMost >= most);
    if (!fade)
        active.deferPostGains();
    int position = fadePosition;
    int done = 0;
    while (chain.count < most && done < n)
    {
        const int k = chain.count;
        tick[k] = gridPhase == 0;
        if (fade && k > 0 && position == 0)
            break;
        if (tick[k] && !fade)
        {
            if (!steadyTick(s) || (k > 0 && active.tickRedesignsHighCut(s)))
                break;
            currentSettings = s;
            control[0][k] = active.smoothControls(s);
        }
        else if (tick[k])
        {
            const bool follows = incomingFollows(s);
            const EngineSettings& next = follows ? s : pendingSettings;
            if (!fadeTick(s)
                || (k > 0
                    && (envelopeBoost || active.tickRedesignsHighCut(currentSettings)
                        || incoming.tickRedesignsHighCut(next))))
                break;
            relaxEnvelopeBoost(position);
            if (follows && followsFrom == most)
            {
                followsFrom = k;
                pendingSettings = s;
            }
            control[0][k] = active.smoothControls(currentSettings);
            control[1][k] = incoming.smoothControls(pendingSettings);
        }
        start[k] = done;
        phase[k] = gridPhase;
        length[k] = std::min(maxRun - gridPhase, n - done);
        if (fade)
            length[k] = fadeRunLength(length[k], position);
        chain.input[k][0] = left + done;
        chain.input[k][1] = right + done;
        dryDelay[0].processRun(left + done, chain.dryDelayed[k][0], length[k], latency);
        dryDelay[1].processRun(right + done, chain.dryDelayed[k][1], length[k], latency);
        startChainRun(active, chain, k, length[k], phase[k]);
        if (fade)
        {
            incomingChain.input[k][0] = left + done;
            incomingChain.input[k][1] = right + done;
            std::copy_n(&chain.dryDelayed[k][0][0], 2 * maxRun, &incomingChain.dryDelayed[k][0][0]);
            startChainRun(incoming, incomingChain, k, length[k], phase[k]);
        }
        gridPhase = (gridPhase + length[k]) & 15;
        done += length[k];
        position += length[k];
        ++chain.count;
        if (fade && position >= currentFadeLength)
            break; // the fade ends with this run
    }
    if (fade)
    {
        incomingChain.count = chain.count;
        pendingSettings = followedBefore;
        ChannelProcessor::runChainPairs(active, chain, incoming, incomingChain);
    }
    else
    {
        active.resolvePostGains(chain.controls, tick, chain.count);
        active.runChains(chain);
    }

    // Then the rest of each run in order, after the measuring side of its tick. Each run reads
    // its input (the meter) before it writes its output over it.
    for (int k = 0; k < chain.count; ++k)
    {
        if (k == followsFrom)
            pendingSettings = s;
        if (tick[k])
        {
            restartAtMidPreRoll();
            meter.updateBandSpectrum();
            estimatorCoefficient = estimatorCoefficientNow();
            active.updateMeasurement(fade ? currentSettings : s, meter.bandAnalyzer, control[0][k]);
            if (fade)
                incoming.updateMeasurement(pendingSettings, meter.bandAnalyzer, control[1][k]);
        }
        float* const l = left + start[k];
        float* const r = right + start[k];
        float inputPower[maxRun];
        meter.process(l, r, length[k], inputPower);
        finishRun(l, r, length[k], s, phase[k], chain.dryDelayed[k], inputPower, chain.wet[k],
                  chain.dryHighPassed[k], chain.eqPower[k], fade ? incomingChain.wet[k] : nullptr,
                  fade ? incomingChain.dryHighPassed[k] : nullptr, fade ? incomingChain.eqPower[k] : nullptr);
    }
    return done;
}

void SaturatorEngine::startChainRun(ChannelProcessor& instance, ChainRuns& runs, int k, int n, int phase)
{
    if (!instance.startRun(runs.runs[k], n, phase, runs.wet[k], runs.dryHighPassed[k]))
    {
        // Not prepared: silence, and no chain to run.
        std::copy_n(instance.eqPower, n, runs.eqPower[k]);
        runs.runs[k].n = 0;
    }
    runs.controls[k] = ChainControls::of(instance);
}

void SaturatorEngine::finishRun(float* left, float* right, int n, const EngineSettings& s, int phase,
                                const float dry[2][maxRun], const float* inputPower, float wetA[2][maxRun],
                                const float dryA[2][maxRun], const float* eqPowerA, float wetB[2][maxRun],
                                const float dryB[2][maxRun], const float* eqPowerB)
{
    const int oldIndex = activeIndex;
    const int newIndex = 1 - activeIndex;
    ChannelProcessor& outgoing = instances[oldIndex];
    ChannelProcessor& incoming = instances[newIndex];
    MixEstimator& oldEstimator = mixEstimators[oldIndex];
    MixEstimator& newEstimator = mixEstimators[newIndex];
    const bool fadingAtStart = fading;
    const int positionAtStart = fadePosition;
    const bool generationSeen = s.generation == seenGeneration;
    float rampA[maxRun];
    if (phase == 0)
    {
        outgoing.updatePostCorrection(meter.bandSmoothed);
        followLowCutMove(outgoing, currentSettings.autogain);
        if (fading)
            followLowCutMove(incoming, false);
    }
    {
        const bool on = !fading && generationSeen ? s.autogain : currentSettings.autogain;
        float* const wet[2] = {wetA[0], wetA[1]};
        outgoing.autoGain.processRun(wet, inputPower, eqPowerA, n, on, 0, sampleRate,
                                     outgoing.modelOffsetDb(), phase, outgoing.bandWeights, meter.bandSnapshot,
                                     rampA);
    }

    const float mixTarget = fading ? pendingSettings.mix : (generationSeen ? s.mix : currentSettings.mix);
    const float outputTarget =
        generationSeen ? s.output : (fading ? pendingSettings.output : currentSettings.output);
    const float oldGain = fading && outputFrozen ? decibelGain(frozenOutputDb) : 1.0f;

    float rampB[maxRun];
    float weight[maxRun];
    bool fadeEnded = false;
    if (fadingAtStart)
    {
        if (phase == 0)
            incoming.updatePostCorrection(meter.bandSmoothed);
        // A residual carried over at a change of style alone goes on at the long measurement's
        // pace. Drawn within 10 ms onto the carried powers' ratio of the moment, which on a drum
        // hit runs about 0.9 dB ahead of the smoothed residual, it rose from 1.8 to 2.4 dB above
        // the new style's own on the way out of Transformer, and the switch peaked +3.4 dB.
        const bool fresh = freshFade && !(residualCarried && fadePosition >= 0);
        incoming.autoGain.fastSamples =
            !incoming.continuesState && fresh ? std::max(0, currentFadeLength - fadePosition) : 0;
        const int preRollLeft = !incoming.continuesState && fadePosition < 0 ? -fadePosition : 0;
        float* const wet[2] = {wetB[0], wetB[1]};
        incoming.autoGain.processRun(wet, inputPower, eqPowerB, n, pendingSettings.autogain, preRollLeft,
                                     sampleRate, incoming.modelOffsetDb(), phase, incoming.bandWeights,
                                     meter.bandSnapshot, rampB);

        const float length = static_cast<float>(currentFadeLength);
        for (int i = 0; i < n; ++i)
        {
            const float t = std::clamp(static_cast<float>(fadePosition + 1 + i) / length, 0.0f, 1.0f);
            weight[i] = fadeWeight(t, fadeStart, fadeSlope);
        }

        fadePosition += n;
        if (fadePosition >= currentFadeLength)
        {
            fading = false;
            currentSettings = pendingSettings;
            activeIndex = newIndex;
            fadeEnded = true;
        }
    }

    const float mixTo = boundedBelowFirst(mixTarget, 0.0f, 1.0f);
    const double secondsPerSample = 1.0 / sampleRate;
    // The clocks, gains and mixes of the run first: none of them waits on the estimators, whose
    // weighting filters can then take the run at once. A restart of the estimators splits it.
    float newGainAt[maxRun];
    float mixAt[maxRun];
    float oldMixAt[maxRun];
    float fastAt[maxRun];
    int restartAt = -1;
    float delayedPower[maxRun];
    powerDelay.processRun(inputPower, delayedPower, n, latency);
    for (int i = 0; i < n; ++i)
    {
        // Once the metered input power, delayed to line up with the dry path, has been exactly 0
        // for 1.6 s, the estimators start over with their shortest time constant. The count
        // stops at the limit, so a long silence restarts them once.
        const float q = delayedPower[i];
        if (q == 0.0f)
        {
            if (silentSamples < silenceLimit && ++silentSamples == silenceLimit)
            {
                estimatorInput = 0.0f;
                estimatorAge = 0.0;
                restartAt = i;
                estimatorCoefficient = static_cast<float>(std::exp(-1.0 / (0.05 * sampleRate)));
            }
        }
        else
        {
            silentSamples = 0;
        }
        estimatorInput = q + (estimatorInput - q) * estimatorCoefficient;
        if (estimatorInput > smallestNormal)
            estimatorAge += secondsPerSample;
        fastAt[i] = estimatorCoefficient;

        // Tolerance 0 leaves out the final snap: each stage lands on its target only once within
        // 1e-12 of it, so the level glides all the way instead of jumping the last 1e-6.
        newGainAt[i] = decibelGain(outputSmoother.next(outputTarget, 0.0f));
        mixAt[i] = mixSmoother.next(mixTo, 0.0f);
        oldMixAt[i] = fadingAtStart ? frozenMix : mixAt[i];
    }

    float mixedA[2][maxRun];
    float mixedB[2][maxRun];
    float dryWeighted[2][2][maxRun]; // [instance][channel]
    float wetWeighted[2][2][maxRun];
    for (int start = 0; start < n;)
    {
        if (start == restartAt)
            for (MixEstimator& e : mixEstimators)
                e.restart(0.0f);
        const int end = restartAt > start ? restartAt : n;
        const auto at = [start](auto& channels) { return std::array{channels[0] + start, channels[1] + start}; };
        mixWeighting(oldEstimator, oldMixAt + start, at(dry).data(), at(dryA).data(), at(wetA).data(), end - start,
                     at(mixedA).data(), at(dryWeighted[0]).data(), at(wetWeighted[0]).data());
        if (fadingAtStart)
            mixWeighting(newEstimator, mixAt + start, at(dry).data(), at(dryB).data(), at(wetB).data(), end - start,
                         at(mixedB).data(), at(dryWeighted[1]).data(), at(wetWeighted[1]).data());

        // The old instance's estimate lends its boost to the new one's while that warms up: the
        // old one's run goes first and hands over its boost at every sample.
        float lent[MixEstimator::maxRun];
        {
            const auto weighted = at(dryWeighted[0]);
            const auto wetted = at(wetWeighted[0]);
            mixEstimateRun(oldEstimator, oldMixAt + start, weighted.data(), wetted.data(), fastAt + start,
                           rampA + start, nullptr, end - start, at(mixedA).data(), fadingAtStart ? lent : nullptr);
        }
        if (!fadingAtStart)
        {
            for (int i = start; i < end; ++i)
            {
                left[i] = mixedA[0][i] * newGainAt[i];
                right[i] = mixedA[1][i] * newGainAt[i];
            }
            start = end;
            continue;
        }
        {
            const auto weighted = at(dryWeighted[1]);
            const auto wetted = at(wetWeighted[1]);
            mixEstimateRun(newEstimator, mixAt + start, weighted.data(), wetted.data(), fastAt + start, rampB + start,
                           lent, end - start, at(mixedB).data(), nullptr);
        }

        for (int i = start; i < end; ++i)
        {
            const float newGain = newGainAt[i];
            const float outA[2] = {mixedA[0][i], mixedA[1][i]};
            const float outB[2] = {mixedB[0][i], mixedB[1][i]};
            const float w = weight[i];
            float out[2];
            if (!powerFade)
            {
                for (int c = 0; c < 2; ++c)
                    out[c] = outputFrozen && oldGain != newGain
                                 ? (outB[c] * newGain - outA[c] * oldGain) * w + outA[c] * oldGain
                                 : (outA[c] + (outB[c] - outA[c]) * w) * newGain;
            }
            else
            {
                const float gA = outputFrozen ? oldGain : newGain;
                const float a[2] = {outA[0] * gA, outA[1] * gA};
                const float b[2] = {outB[0] * newGain, outB[1] * newGain};
                // Measured where the new instance's output has become valid: the pre-roll's last part.
                const int p = positionAtStart + i;
                if (p >= latency - preRollLength && p < 0)
                {
                    const float k = powerCoefficient;
                    const float eOld = a[0] * a[0] + a[1] * a[1];
                    const float eNew = b[0] * b[0] + b[1] * b[1];
                    const float eCross = a[0] * b[0] + a[1] * b[1];
                    powerOld = eOld + (powerOld - eOld) * k;
                    powerNew = eNew + (powerNew - eNew) * k;
                    powerCross = eCross + (powerCross - eCross) * k;
                }
                const float u = 1.0f - w;
                const float target = powerNew * w + powerOld * u;
                const float bend = 4.0f * u * w;
                const float plain = u * u * powerOld + w * w * powerNew + 2.0f * u * w * powerCross;
                const float blended = plain + (target - plain) * (bend * bend) * powerBlend;
                // Nor more than two uncorrelated outputs of equal power lose at this point of the
                // fade, which comes to nothing at its ends: an old output much louder than the new
                // one (a kick cut away) kept the lift at its most to the last sample, when the
                // crossfade is all but the new output alone, and a kick arriving there peaked
                // 3.4 dB over it.
                const float most = std::min(powerFadeMaxGain, 1.0f / std::sqrt(u * u + w * w));
                const float g =
                    target > 1e-20f && blended > 1e-20f ? std::min(std::sqrt(target / blended), most) : 1.0f;
                for (int c = 0; c < 2; ++c)
                    out[c] = (a[c] + (b[c] - a[c]) * w) * g;
            }
            left[i] = out[0];
            right[i] = out[1];
        }
        start = end;
    }

    if (handOverActive && fadingAtStart && (n + phase == maxRun || fadeEnded))
    {
        takeOver(newEstimator, oldEstimator, false);
        handOverActive = fading;
    }
}

} // namespace brindlow
