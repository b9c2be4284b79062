#pragma once

#include "BandAnalyzer.h"
#include "LoudnessFilter.h"
#include "Bounds.h"
#include "Smoothers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace brindlow {

// Input-side measures of one sample, delayed to line up with the wet signal.
struct DelayedPowers
{
    float input = 0.0f;
    float eq = 0.0f;      // drive-side power
    float eqModel = 0.0f; // drive-side power times the interpolated offset gain
    float offsetDb = 0.0f;
};

// A move of the EQ within one instance, as the measurement goes through it when the delayed
// drive-side powers reach it: every power measured so far times `ratio` (the EQ's change on the
// input's spectrum), and the residual moved by shiftDb.
struct EqMove
{
    float ratio = 1.0f;
    float shiftDb = 0.0f;
};

// One instance's automatic gain: brings the wet signal back to the K-weighted loudness of the
// input. The gain in dB is the level term (what the linear EQ did, minus a forecast of a filter
// change), the model offset (what the shaper will do, told in advance), the measured residual and
// a decaying level offset after a switch; bent by a soft knee into +12 dB, held above −80 dB and
// faded in and out by a two-stage ramp.
struct AutoGain
{
    static constexpr int bandCount = BandAnalyzer::bandCount;
    using BandWeights = std::array<float, bandCount>;

    LoudnessFilter wetLoudness[2];
    // How a run goes through the two wet loudness filters (see processLoudnessPair); set by prepare.
    SimdLevel simd = SimdLevel::scalar;
    double smoothedInput = 0.0;
    double smoothedEq = 0.0;
    double smoothedWet = 0.0;
    double smoothedModel = 0.0;
    float levelTerm = 0.0f;
    float smoothedWeights[bandCount] = {};
    bool smoothedWeightsValid = false;
    std::vector<BandWeights> weightRing;
    std::size_t weightRingIndex = 0;
    bool weightRingFilled = false;
    bool weightRingStartFlat = false;
    // Beside the weight ring: the EQ moves still on their way through the latency.
    std::vector<EqMove> moveRing;
    // Set before a run by the caller; goes into the ring at the run's first sample.
    EqMove pendingMove;
    bool movePending = false;
    float levelCoefficient = 0.0f;
    float slowCoefficient = 0.0f;
    float slowInput = 0.0f;
    float slowEq = 0.0f;
    bool levelTermValid = false;
    bool eqActive = false;
    std::int32_t eqHold = 0;
    std::int32_t eqHoldReload = 0;
    double eqHoldScale = 0.0;
    float fastCoefficient = 0.0f;
    std::int32_t fastSamples = 0;
    double measuredTime = 0.0;
    double residual = 0.0;
    double residualCoefficient = 0.0;
    SnapSmoother onOffRamp;
    std::vector<DelayedPowers> powerRing;
    std::size_t powerRingIndex = 0;
    std::size_t powerRingCount = 0;
    float firstOffsetDb = 0.0f;
    std::int32_t silentRun = 0;
    std::int32_t silentLimit = 1;
    double holdFraction = 0.0;
    float holdNegative = 0.0f;
    float levelCorrection = 0.0f;
    double activeTime = 0.0;
    float offsetTrim = 0.0f;
    float offsetTrimStep = 0.0f;
    float previousResidual = 0.0f;
    double previousInput = 0.0;
    std::int32_t toneCountdown = 0;
    float lastGainDb = 0.0f;
    float offsetDb = 1e9f; // above 1e8: no offset yet
    float detectorCoefficient = 0.0f;
    float previousOffsetDb = 0.0f;
    float previousOffsetGain = 1.0f;
    float offsetGain = 1.0f;
    // The level term's last log and its argument (NaN: none yet). Equal floats have the same
    // log, so it holds across resets and hand-overs.
    float levelLogRatio = std::numeric_limits<float>::quiet_NaN();
    float levelLogDb = 0.0f;
    // Allocates both rings (latency + 1 entries). Host thread, before processing.
    void prepare(double sampleRate, int latency);
    void reset();

    // One run of 1..16 samples: measures the wet signal and scales it in place. inputPower and
    // eqPower are the run's input-side powers, offsetDb the model offset of the control period,
    // phase the run's place on the 16-sample grid; rampOut (may be null) receives the on/off ramp.
    void processRun(float* const wet[2], const float* inputPower, const float* eqPower, int count, bool on,
                    int preRollLeft, double sampleRate, float offsetDb, int phase, const float* bandWeights,
                    const float* bandSnapshot, float* rampOut);

    // For a new instance that does not continue the old one's state, once half its pre-roll has
    // passed.
    void restartMeasurement();

    // Quality-only switch: everything but the designs of prepare, eqActive and the per-run
    // fastSamples; eqHold and toneCountdown take the larger value.
    void cloneFrom(const AutoGain& from);

private:
    void restartAfterSilence(double sampleRate);
    // Sample i of a run: the measurement's step from the sample's input-side powers, its wet
    // power and its interpolated model offset and gain; returns the gain in dB and the on/off
    // ramp in ramp.
    float measureSample(float input, float eq, float wetPower, float off, float offGain, int i, bool on,
                        int preRollLeft, double fs, double secondsPerSample, const float* bandWeights,
                        const float* bandSnapshot, float& ramp);
};

// Hand-over to an instance that continues the old one's measurement, with the band weights it
// has yet to smooth in.
void copyAutoGainState(AutoGain& to, const AutoGain& from);

// Hand-over to an instance switched in without the old one's state: it goes on from the old
// measurement instead of the few milliseconds it has measured itself. The input power is the same
// signal for both; the level term's drive-side powers move by levelChange and the model and wet
// powers by eqChange and the change of the model offset, each a change of the EQ's power response
// on the input's spectrum (as the caller weighs it), so the level term follows the EQ and the
// residual goes on where it was, then finds its own value at the long measurement's pace.
// residualShiftDb moves the residual where the switch is known to move it (in the wet power: the
// model power is the new instance's own). bandWeights is this instance's EQ response, where its
// prediction starts.
void takeOverMeasurement(AutoGain& to, const AutoGain& from, double levelChange, double eqChange,
                         double residualShiftDb, const float* bandWeights);

// The prediction term starts from bandWeights: no EQ change is left to predict.
void startPredictionAt(AutoGain& a, const float* bandWeights);

// Moves a measured residual by shiftDb, and its model power with it.
void moveResidual(AutoGain& a, double shiftDb);

// The raw gain sum bent into the ceiling: unchanged up to 11 dB, a quadratic knee to 12 dB at
// 13 dB, then 12 dB; at or below −80 dB (or NaN) −80 dB.
inline float autoGainLimit(float g)
{
    if (g > 11.0f)
        g = g < 13.0f ? g - (g - 11.0f) * (g - 11.0f) * 0.25f : 12.0f;
    return boundedBelowFirst(g, -80.0f, 12.0f);
}

} // namespace brindlow
