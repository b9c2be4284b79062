#pragma once

#include "AutoGain.h"
#include "BandAnalyzer.h"
#include "Biquad.h"
#include "ChannelRamps.h"
#include "CurveAnalysis.h"
#include "DelayRing.h"
#include "Droop.h"
#include "EngineSettings.h"
#include "HighCut.h"
#include "LoudnessFilter.h"
#include "Oversampler.h"
#include "ShaperKernel.h"
#include "SixteenHzHighPass.h"
#include "Smoothers.h"
#include "Svf.h"

#include <cstdint>

namespace brindlow {

struct ChainControls;
struct ChainRun;
struct ChainRuns;

// The settings whose change always needs a switch of instances.
struct ChannelKey
{
    std::int32_t style = 0;   // 0..4
    std::int32_t quality = 1; // 0..2
    bool thump = false;
    bool steep = false;
    bool lowCutOn = false;  // lowcut > 20.5
    bool highCutOn = false; // highcut < 19999

    bool operator==(const ChannelKey&) const = default;
};

ChannelKey channelKeyOf(const EngineSettings& settings);

// The smoothed filter values of one control tick.
struct FilterControls
{
    float lowCut = 20.0f;    // Hz
    float highCut = 20000.0f; // Hz
    float tone = 0.0f;
    float bias = 0.0f;
};

// The droop-correction FIR at the top rate with the trim delay that rounds the oversampled
// section to whole base-rate samples.
struct DroopRecord
{
    DroopFir fir;
    float trim[7] = {};
    std::int32_t trimLength = 0; // 0..7
    std::int32_t trimIndex = 0;

    float process(float x) { return delayedByTrim(fir.process(x)); }

    // The trim delay alone: y goes in, the value trimLength samples older comes out (y itself
    // without a trim).
    float delayedByTrim(float y)
    {
        if (trimLength <= 0)
            return y;
        const float out = trim[trimIndex];
        trim[trimIndex] = y;
        if (++trimIndex == trimLength)
            trimIndex = 0;
        return out;
    }

    void clear()
    {
        fir.clear();
        for (float& t : trim)
            t = 0.0f;
        trimIndex = 0;
    }
};

// One channel of an instance's chain. The base-rate members run at the host rate, the others at
// the oversampled rate.
struct ChannelState
{
    Biquad inputHighPass;
    Biquad preFilter;
    Biquad postFilter;
    Biquad extraLowPass;
    Biquad fixedLowShelf;
    Biquad fixedHighShelf;
    SvfState lowCutState;
    SvfState toneLowShelfState;
    SvfState toneHighShelfState;
    SteepSection steepSection1;
    SteepSection steepSection2;
    SteepOnePole steepOnePole;
    GentleHighCut gentleHighCut;
    SixteenHzHighPass outputHighPass;
    Biquad dryInputHighPass;
    SixteenHzHighPass dryOutputHighPass;
    ShaperKernelState kernel;
    SvfState meterLowCutState;
    SvfState meterToneLowShelfState;
    SvfState meterToneHighShelfState;
    SvfState meterHighCutState;
    LoudnessFilter meterKWeighting;
    DroopRecord droop;
};

// One evaluation of the shaper loudness model: a reference sine through drive, curve and post gain.
struct ModelEntry
{
    float driveDb = 0.0f;
    float bias = 0.0f;
    float attenDb = 0.0f;
    float modelDb = 0.0f;
    float samples[24] = {};
    bool valid = false;
};

struct ModelKey
{
    float driveDb = -1e9f; // below −1e8: no model term yet
    float bias = -1e9f;
    float attenDb = 0.0f;
};

struct PostGainEntry
{
    float biasPoint = 0.0f;
    float driveGain = 0.0f;
    float postGain = 1.0f;
    float shapedPoint = 0.0f; // the curve at the bias point, which the loudness model starts from
    bool valid = false;
};

// The post gain's reference off the style's own bias point: the curve-deviation energy at the
// bias point for a sine amplitude, and the inverse slope there. Keyed by all it depends on, so an
// entry is right whenever its key matches.
struct DeviationEntry
{
    std::int32_t style = 0;
    float amplitude = 0.0f;
    float biasPoint = 0.0f;
    double energy = 0.0;
    float inverseSlope = 0.0f;
    bool valid = false;
};

// The EQ state the band responses were computed for.
struct ResponseKey
{
    SvfCoeffs lowCut;
    SvfCoeffs lowShelf;
    SvfCoeffs highShelf;
    SvfCoeffs highCut;
    float makeUp = -1.0f;
    bool lowCutOn = false;
    bool highCutOn = false;
};

// What the chain's side of a control tick hands on to its measuring side: the smoothed drive and
// bias and the EQ the band responses are for.
struct ControlTick
{
    float driveDb = 0.0f;
    float bias = 0.0f;
    ResponseKey response;
};

// One complete instance of the wet path for both channels: input high-pass, low cut and drive at
// the base rate; pre-filter, bias, anti-aliased shaper, post gain and filters, droop correction,
// tone and high cut oversampled; 16 Hz high-pass and latency padding at the base rate. Beside it
// a meter path (cuts, tone, K-weighting) that gives the automatic gain its drive-side power, and
// the automatic gain itself with the loudness model that tells it the shaper's level change.
struct ChannelProcessor
{
    static constexpr int maxRun = 16;
    static constexpr int bandCount = BandAnalyzer::bandCount;

    // --- signal chain ---------------------------------------------------------------------
    DroopCorrection droopCorrections[3];
    std::int32_t outputDelay = 0; // base-rate padding behind the 16 Hz high-pass
    Oversampler oversamplers[3][2]; // [quality][channel]
    DelayRing latencyRings[3][2];
    ChannelState channels[2];
    SnapSmoother driveSmoother;   // drive dB, control rate
    SnapSmoother biasSmoother;    // "bias" value
    SnapSmoother lowCutSmoother;  // ln Hz
    SnapSmoother highCutSmoother; // ln Hz
    SnapSmoother toneSmoother;    // "tone" value
    AutoGain autoGain;
    bool copiedState = false;
    bool continuesState = false;
    bool handOver = false;

    // --- loudness model -------------------------------------------------------------------
    float modelTerm = 0.0f;
    ModelKey modelKey;
    ModelEntry modelCache[4];
    std::int64_t modelCacheNext = 0;
    float harmonicShares[8] = {};
    float postCorrection = 0.0f;
    // Each band's harmonic response weighed by the shares: it changes only with the model or the
    // EQ's responses, while the post correction is formed every control period.
    double harmonicWeighted[bandCount] = {};
    bool harmonicWeightedValid = false;

    // --- configuration --------------------------------------------------------------------
    double sampleRate = 48000.0;
    std::int32_t latency = 0;
    std::int32_t style = 0;
    std::int32_t quality = 1;
    bool thump = false;
    bool steep = false;
    bool lowCutOn = false;
    bool highCutOn = false;
    SvfRamp lowCutRamp;             // base rate, signal and meter paths
    SvfRamp toneLowShelfRamp;       // oversampled
    SvfRamp toneHighShelfRamp;      // oversampled
    SvfRamp meterToneLowShelfRamp;  // base rate
    SvfRamp meterToneHighShelfRamp; // base rate
    SvfRamp meterHighCutRamp;       // base rate
    SvfFactors toneLowShelfFixed;
    SvfFactors toneHighShelfFixed;
    bool toneFixed = false; // the oversampled tone shelves do not move in this control block
    float eqPower[maxRun] = {};
    GainRamp bias{0.0f, 0.0f};
    GainRamp postGain{1.0f, 1.0f};
    GainRamp makeUp{1.0f, 1.0f};
    // Cyclic. The chain's side of up to eight ticks ahead (ChainRuns) puts in a post gain each
    // before the loudness model asks again for those of the same ticks and the one before: room
    // for all of them, or a moving bias recomputes each.
    static constexpr int postGainCacheSize = 16;
    PostGainEntry postGainCache[postGainCacheSize];
    std::int64_t postGainCacheNext = 0;
    // The style's own side of every post gain off its bias point: it changes only with the drive,
    // so a moving bias finds it here instead of recomputing half of each post gain.
    DeviationEntry deviationCache[4];
    std::int64_t deviationCacheNext = 0;
    GainRamp driveGain{1.0f, 1.0f};
    bool designFresh = true;
    FilterControls designed;
    float seenLowCut = 20.0f;
    float seenHighCut = 20000.0f;
    float seenTone = 0.0f;
    // A change of the low cut alone at this control tick: whether Auto Gain holds its level term
    // for it is left to SaturatorEngine::followLowCutMove, in the same control period.
    bool lowCutHoldDue = false;
    float driveTarget = 0.0f;
    bool slowDrive = false;
    ResponseKey responseKey;
    float bandWeights[bandCount] = {};
    float lowCutResponse[bandCount] = {};
    float harmonicResponse[bandCount][8] = {};
    // The band responses at the last control period, to tell a low cut moving within the
    // instance (SaturatorEngine::followLowCutMove).
    struct WeightsSeen
    {
        float weights[bandCount] = {};
        float lowCut[bandCount] = {};
        bool lowCutOn = false;
        std::int32_t style = -1;
        bool valid = false;
    } weightsSeen;

    // How process() runs: the reference channel by channel with one kernel call per sample, or
    // both channels in SIMD lanes with the kernel taking each run at once (every level gives the
    // same bits). Set by prepare from preparedSimdLevel().
    SimdLevel simd = SimdLevel::scalar;

    // Behind the rest, which the audio's loops read, so that these leave its layout as it was.
    // The band responses by harmonic, [h][band]: the post correction weighs the bands side by side.
    float harmonicResponseByHarmonic[8][bandCount] = {};
    // The post gains of the chain's side of the runs ahead, put off and shaped in one call before
    // the runs (resolvePostGains): a new one takes its cache slot at its tick, in tick order, so
    // the caches end as they would; the ticks' ramps are formed once the values are there.
    static constexpr int deferredMost = 8; // ChainRuns::maxRuns
    struct DeferredPostGain
    {
        std::int32_t slot = 0;
        std::int32_t firstPoint = 0;
        std::int32_t slopePoints = 0; // where the two points of the inverse slope follow the deviation's
        bool atBiasPoint = false;
        double referenceEnergy = 0.0;
        float referenceSlope = 0.0f;
    };
    struct TickPostGain
    {
        std::int32_t slot = 0;
        bool snapped = false;
    };
    bool deferringPostGains = false;
    GainRamp deferredTickStart{1.0f, 1.0f}; // the post-gain ramp before the first put-off tick
    std::int32_t deferredCount = 0;
    std::int32_t deferredTicks = 0;
    std::int32_t deferredPointCount = 0;
    DeferredPostGain deferred[deferredMost];
    TickPostGain deferredTick[deferredMost];
    float deferredPoints[deferredMost * (deviationPointsMost + 2)] = {};

    // Designs for a host rate and allocates; returns the latency in base-rate samples, the same
    // at every quality. Host thread, before processing. An unusable rate changes nothing.
    int prepare(double sampleRate);

    // Clears every running state; designs, key, selectors, smoothers and drive target stay.
    void reset();

    // One run of n = 1..16 samples that starts at grid phase `phase` (phase + n <= 16). dryDelayed
    // is the engine's latency-delayed dry input; fills wet and dryHighPassed (the dry copy through
    // the style's input high-pass and the 16 Hz high-pass) and eqPower.
    void process(const float* const input[2], int n, int phase, float wet[2][maxRun],
                 const float dryDelayed[2][maxRun], float dryHighPassed[2][maxRun]);

    // The two instances of a crossfade over the same run, with the same results as a.process and
    // then b.process: the instances share no state, so where their chains take the same control
    // flow through the oversampled loops, those run side by side (ChannelChain.h).
    static void processPair(ChannelProcessor& a, ChannelProcessor& b, const float* const input[2], int n, int phase,
                            const float dryDelayed[2][maxRun], float wetA[2][maxRun], float dryA[2][maxRun],
                            float wetB[2][maxRun], float dryB[2][maxRun]);

    // (Re)starts the instance for a key and a snapshot: clears the running state, designs what
    // stays fixed, settles the kernel on silence and snaps the smoothers.
    void configure(const EngineSettings& settings, const ChannelKey& key);
    // "drive" and "punish" through this instance's style curve, in dB.
    float driveDb(const EngineSettings& settings) const;
    void designStyleFilters();
    // Every control tick: hands each ramp's target over and redesigns what moved.
    void updateControls(const FilterControls& smoothed, float driveGainTo);

    // The sag followers with their times divided (1 restores them).
    void scaleEnvelopeTimes(double divisor);

    // The instance's part of every control tick: smoothing, drive ramp, model and band responses
    // (smoothControls, then updateMeasurement).
    void controlStep(const EngineSettings& settings, const BandAnalyzer& bank);
    // The tick's part the chain reads: the smoothers, the drive ramp and the designs. It reads
    // nothing the measurement writes, so the chain can run several runs ahead of the measurement.
    ControlTick smoothControls(const EngineSettings& settings);
    // The tick's part Auto Gain reads: its EQ holds, the level correction, the model term and the
    // band responses, for the values smoothControls gave at the same tick.
    void updateMeasurement(const EngineSettings& settings, const BandAnalyzer& bank, const ControlTick& tick);
    // On the run that starts a control period: the model's low-cut attenuation and the
    // post-filter correction from the engine's slow input spectrum.
    void updatePostCorrection(const float bandSmoothed[bandCount]);
    ModelEntry& shaperModel(float driveDb, float bias, float attenDb);
    // modelDb[i] of the model at keys[i] for i < count (one to four), the new ones' curve points
    // shaped in one call; returns the last key's entry (a key that is not a number finds none
    // in the cache, so each call makes it anew).
    ModelEntry* shaperModels(const ModelKey* keys, int count, float* modelDb);
    ModelEntry* findModel(const ModelKey& key);
    // The post gain at a bias point; `shapedPoint`, if given, receives the curve at the point.
    float postGainFor(float biasPoint, float driveGain, float* shapedPoint = nullptr);
    // The cache slot of the post gain at a bias point, found or filled (while deferring, a new
    // one's value comes only with resolvePostGains).
    int postGainSlot(float biasPoint, float driveGain);
    // From here the chain's side of each tick puts off its new post gain (at most deferredMost ticks).
    void deferPostGains();
    // The put-off post gains, their points shaped in one call, and the post-gain ramps of the
    // runs (ticked[k]: run k started at a tick) and of the instance, as the ticks would have left them.
    void resolvePostGains(ChainControls* controls, const bool* ticked, int runs);
    float updateModelTerm(float driveDb, float bias, float attenDb);
    void updateBandResponses(const BandAnalyzer& bank, const ResponseKey& key);

    // A run's shared values (ChainRun); false, with silence in the outputs, where nothing is to
    // be done (no samples, or not prepared).
    bool startRun(ChainRun& run, int n, int phase, float wet[2][maxRun], float dryHighPassed[2][maxRun]);
    // The chain over started runs, each with its own controls (ChainRuns); ends with the last
    // run's controls in place.
    void runChains(ChainRuns& runs);
    // The same for the two instances of a crossfade over the same runs (both ChainRuns with the
    // same inputs and delayed dry), with the same results as a.runChains and then b.runChains.
    static void runChainPairs(ChannelProcessor& a, ChainRuns& runsA, ChannelProcessor& b, ChainRuns& runsB);
    // Whether the control tick now would design the high cut anew: a design the runs of a
    // ChainRuns cannot each hold.
    bool tickRedesignsHighCut(const EngineSettings& settings) const;
    // The chain over a started run.
    void runChain(const ChainRun& run, const float* const input[2], float wet[2][maxRun],
                  const float dryDelayed[2][maxRun], float dryHighPassed[2][maxRun]);

    // The curve's incremental gain for the model's reference sine at its level: 1 where the sine
    // passes the curve unbent, toward 0 where the curve holds its output whatever comes in.
    float curveIncrementalGain();
    // How much louder, in dB, the style's own filters around the curve make a spectrum (band
    // powers, at the band centres in Hz) after this instance's EQ: the filters after the curve in
    // full, those before it by the curve's incremental gain, since the curve takes back what a
    // filter before it adds to what it drives into its knee. The loudness model leaves these
    // filters out, so the residual holds their part, which moves with the spectrum the EQ shapes.
    double styleFilterLoudnessDb(const float* spectrum, const float* centres);
    // The same for other band weights than the instance's own.
    double styleFilterLoudnessDb(const float* spectrum, const float* centres, const float* weights);
    // The model offset the automatic gain is given for this control period.
    float modelOffsetDb() const { return modelTerm - postCorrection + autoGain.levelCorrection; }

    // 2^(quality + 1) times the host rate.
    double oversampledRate() const;
};

} // namespace brindlow
