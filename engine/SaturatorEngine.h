#pragma once

#include "ChannelChain.h"
#include "ChannelProcessor.h"
#include "DelayRing.h"
#include "EngineSettings.h"
#include "InputMeter.h"
#include "MixEstimator.h"
#include "OutputHighPassWarmUp.h"
#include "Smoothers.h"

#include <cstdint>

namespace brindlow {

// The DSP engine: two complete instances of the stereo chain, so that a large change of the
// settings is prepared on the idle one and crossfaded in while the other keeps playing. Around
// them: the latency-aligned dry path, the input meter with its band analysis, one mix estimator
// per instance, the per-sample mix and output smoothers and the state of a running switch.
//
// Threads: prepare on the host thread with processing off; reset there or on the audio thread
// (it neither allocates nor locks); process on the audio thread only.
struct SaturatorEngine
{
    static constexpr int maxRun = ChannelProcessor::maxRun;
    // The most the power-compensated fade lifts the plain crossfade: +3 dB, about what two
    // uncorrelated outputs of equal power lose halfway through it. The plain crossfade never
    // exceeds the louder of the two outputs, so the faded output stays within 3 dB of it whatever
    // they do after their powers were measured; anti-correlated measured powers would otherwise
    // ask for up to 13 dB, which correlated material arriving later in the fade (a kick) turns
    // into a spike. Away from the middle the lift is held to what such outputs lose there.
    static constexpr float powerFadeMaxGain = 1.4125376f; // 10^(3/20)
    // Below this deviation of the input's recent spectrum from its slow one (InputMeter) the
    // material counts as steady: noise stays under 0.35 dB, a drum loop never comes below 1 dB.
    static constexpr double steadySpectrumDb = 0.6;
    // Steady material at or above this deviation is noise-like: pink noise stays above 0.15 dB,
    // a held sine under 0.05 dB.
    static constexpr double noiseSpectrumDb = 0.1;
    // The least a new instance must have measured itself before its residual stands for the rest.
    static constexpr double ownResidualSeconds = 0.008;
    // A smaller change of the EQ's weighted response between the two instances of a switch
    // (both ramped to the same EQ) moves no residual taken over.
    static constexpr double smallestEqChangeDb = 0.01;

    // On material in hits the curve squashes the hits harder than the model's steady sine says,
    // and an EQ that takes drive-side power away takes part of that with it: the residual falls
    // by about this share of the level term's change.
    static constexpr double hitsLevelShare = 0.2;

    double sampleRate = 48000.0;
    std::int32_t latency = 0;
    ChannelProcessor instances[2];
    bool levelMatchPending = false;
    std::int32_t activeIndex = 0; // the instance heard; during a switch the old one
    std::int32_t fadePosition = 0; // negative during the pre-roll
    std::int32_t preRollLength = 0;
    std::int32_t fadeLength = 1;
    std::int32_t currentFadeLength = 1;
    std::int32_t gridPhase = 0; // 0..15, runs on across host blocks
    bool envelopeBoost = false;
    bool midPreRollResetPending = false;
    bool fading = false;
    bool handOverActive = false;
    bool freshFade = false;
    // The new instance of a change of style alone went on from the old one's measurement.
    bool residualCarried = false;
    DelayRing dryDelay[2]; // also hold the input a new instance's output high-pass warms up over
    DelayRing powerDelay;
    std::int32_t silentSamples = 0;
    std::int32_t silenceLimit = 1;
    SnapSmoother outputSmoother; // dB
    SnapSmoother mixSmoother;
    EngineSettings currentSettings; // what the active instance follows
    std::int32_t seenGeneration = 0;
    float fadeStart = 0.0f;
    float fadeSlope = 0.0f;
    EngineSettings pendingSettings; // what the instance faded in follows
    float estimatorInput = 0.0f;
    float frozenMix = 1.0f;
    bool outputFrozen = false;
    float frozenOutputDb = 0.0f;
    bool powerFade = false;
    float powerCoefficient = 0.0f;
    float powerOld = 0.0f;
    float powerNew = 0.0f;
    float powerCross = 0.0f;
    float powerBlend = 0.05f;
    // Where the new curve flips the polarity: the new instance's output high-pass as if it had run.
    OutputHighPassWarmUp outputHighPassWarmUp;
    // A switch that moves the drive back to settings the new instance held last: the residual
    // it had measured there, taken before its configuration cleared it.
    bool returnResidualValid = false;
    float returnResidual = 0.0f;
    MixEstimator mixEstimators[2];
    double estimatorAge = 0.0; // seconds of non-silent input since the estimators restarted
    float estimatorCoefficient = 0.0f;
    InputMeter meter;
    bool firstProcessDone = false;
    bool prepared = false;
    bool modelsReady = false; // without the shaper models the engine passes its aligned dry signal

    // Designs and allocates everything for the rate, then resets. The block size is not needed:
    // runs are at most 16 samples. A rate that is zero, negative or not finite keeps the previous
    // design (and still resets).
    void prepare(double sampleRate, int blockSize);

    // Back to the prepared state: silence everywhere, no switch, and the next process call
    // configures instance 0 from its settings.
    void reset();

    // Processes a chunk in place with the host block's settings snapshot.
    void process(float* left, float* right, int numSamples, const EngineSettings& settings);

    // One run of 1..16 samples that does not cross a control-grid point.
    void processRun(float* left, float* right, int n, const EngineSettings& settings);

    // Where no control tick of the chunk can start, end or turn a switch: the chain goes several
    // runs (ChainRuns) ahead of the measurement and the mix, stage by stage, so each stage keeps
    // its code and its state in the caches over the runs instead of reloading them every run.
    // During a crossfade both instances' chains go ahead together, up to the run that ends the
    // fade. Every run still takes the values of its own tick, in the same order per sample.
    // Returns the samples processed (0 where the first tick is left to controlUpdate).
    int processRunsAhead(float* left, float* right, int n, const EngineSettings& settings);

    // The control tick at every grid point: band smoothing, switch decisions and reversals, then
    // the instances' control steps.
    void controlUpdate(const EngineSettings& settings);

private:
    // processRunsAhead's runs and their stages' scratch: held here rather than on the audio
    // thread's stack, which a host may keep small.
    ChainRuns steadyRuns;
    // During a crossfade steadyRuns holds the outgoing instance's runs and this the incoming one's.
    ChainRuns incomingRuns;

    void startSwitch(const EngineSettings& settings, const ChannelKey& key, bool generationSwitch, bool levelMatch);
    void reverseFade(const EngineSettings& settings);
    void endPreRoll();
    bool handOverMeasurement();
    // Whether the idle instance last ran settled on the settings s (key and every EQ and drive
    // value) with a long measurement: what it measured then is its own residual there.
    bool idleHeldSettings(const EngineSettings& s, const ChannelKey& key) const;
    // Whether the two instances differ in their low cut's response and in their high cut (on/off
    // or frequency).
    bool bothCutsMove() const;
    // The new instance's EQ power response against the old one's, weighted by the input's slow
    // spectrum (with atReferenceRate, as the bank at the meter's reference rate gives it:
    // InputMeter::referenceSpectrum): a ratio (1 exactly for the same responses) and in dB.
    double eqChange(bool atReferenceRate = false) const;
    double eqChangeDb() const;
    // The same change as the level detector weighs the input's spectrum (InputMeter::levelSpectrum).
    double levelEqChange() const;
    // The same change over the slow spectrum unmixed from the band-passes' skirts
    // (InputMeter::unmixedSpectrum).
    double unmixedEqChange() const;
    // At the start of a control period: where the instance's low cut moved since the last one
    // and it is heard with Auto Gain on, its measurement is told to go through the move.
    void followLowCutMove(ChannelProcessor& instance, bool heard);
    void passDry(float* left, float* right, int n);
    // Whether a control tick now keeps the instance heard, with no switch to start.
    bool steadyTick(const EngineSettings& settings) const;
    // Whether a control tick now during a crossfade can neither turn it nor start another.
    bool fadeTick(const EngineSettings& settings) const;
    // The parts of a control tick during a switch: the new instance's measurements restarted at
    // the middle of the pre-roll; its sag followers' speed-up at fade position `position`; whether
    // it takes the snapshot s as its settings.
    void restartAtMidPreRoll();
    void relaxEnvelopeBoost(int position);
    bool incomingFollows(const EngineSettings& s) const;
    // A run of at most c samples starting at fade position `position`, cut at the fade's end and,
    // where the new instance takes over a state there, at the end of the pre-roll.
    int fadeRunLength(int c, int position) const;
    // Starts run k of an instance's runs ahead after its tick, with the controls the tick left.
    static void startChainRun(ChannelProcessor& instance, ChainRuns& runs, int k, int n, int phase);
    float estimatorCoefficientNow() const;
    // A run's part after the chain: Auto Gain, the mix estimators, the mix, the output gain and
    // the crossfade. inputPower is the meter's; wetB, dryB and eqPowerB are the incoming
    // instance's during a switch (unused otherwise).
    void finishRun(float* left, float* right, int n, const EngineSettings& settings, int phase,
                   const float dry[2][maxRun], const float* inputPower, float wetA[2][maxRun],
                   const float dryA[2][maxRun], const float* eqPowerA, float wetB[2][maxRun],
                   const float dryB[2][maxRun], const float* eqPowerB);
};

} // namespace brindlow
