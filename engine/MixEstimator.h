#pragma once

#include "LoudnessFilter.h"
#include "SimdLevel.h"
#include "Smoothers.h"

namespace brindlow {

// One instance's estimate of how much power the dry/wet mix loses where dry and wet are not
// fully coherent, and the boost that lifts the mix back to the power interpolated by the mix.
// Fast estimates follow the engine's estimator coefficient, slow ones a fixed 4 ms; the boost
// is the smaller of the two, so neither a stale nor a jumpy estimate overshoots.
struct MixEstimator
{
    static constexpr int maxRun = 16;

    LoudnessFilter dryWeighting[2];
    LoudnessFilter wetWeighting[2];
    float fastDryPower = 0.0f;
    float fastWetPower = 0.0f;
    float fastCross = 0.0f;
    float warmUp = 0.0f;
    float slowDryPower = 0.0f;
    float slowWetPower = 0.0f;
    float slowCross = 0.0f;
    float slowCoefficient = 0.0f;
    double sumDryPower = 0.0; // energies since the last switch started
    double sumWetPower = 0.0;
    double sumCross = 0.0;
    bool snapPending = false;
    SnapSmoother compensationSmoother; // boost in dB
    // How mixWeighting runs the weighting filters (every level gives the same bits); set by
    // prepare from preparedSimdLevel().
    SimdLevel simd = SimdLevel::scalar;

    // Designs the weighting filters and coefficients; an unusable rate keeps them.
    void prepare(double sampleRate);

    // Clears the filters, estimates and energies; the boost restarts from `value` dB.
    void restart(float value);

    void clearSums()
    {
        sumDryPower = 0.0;
        sumWetPower = 0.0;
        sumCross = 0.0;
    }
};

// One stereo sample of dry and wet mixed at m (0..1). dry is the latency-delayed input,
// dryHighPassed the instance's high-passed copy of it, wet its output; out receives the mix with
// the boost applied. fast is the estimator coefficient, ramp the Auto Gain on/off ramp value;
// `other` (the old instance's estimator during a fade, else null) lends its boost while this
// estimate warms up.
void mixSample(MixEstimator& e, float m, const float dry[2], const float dryHighPassed[2], const float wet[2],
               float fast, float ramp, const MixEstimator* other, float out[2]);

// mixSample over a run of n <= 16 samples in two parts, with the same bits: the weighting filters
// do not depend on the estimates, so they go over the whole run first (in SIMD lanes at the
// estimator's level), then the estimates follow sample by sample. mixWeighting: the mix m[i] of
// dry and its high-passed copy with wet before the boost into out, the weighted dry and wet into
// dryWeighted and wetWeighted. mixEstimate: sample i of mixSample from those, out[0..1] its mix
// with the boost applied.
void mixWeighting(MixEstimator& e, const float* m, const float* const dry[2], const float* const dryHighPassed[2],
                  const float* const wet[2], int n, float* const out[2], float* const dryWeighted[2],
                  float* const wetWeighted[2]);
void mixEstimate(MixEstimator& e, float m, const float dryWeighted[2], const float wetWeighted[2], float fast,
                 float ramp, const MixEstimator* other, float out[2]);

// mixEstimate over a run of n <= 16 samples, with the same bits: the summed powers, the boost's
// scale and the gains take the run at once, only the estimates go sample by sample. fast and ramp
// hold each sample's estimator coefficient and Auto Gain ramp. lent (null without another
// estimator) holds the other estimator's boost after each of its samples, as boostOut (may be
// null) receives this one's: the old instance's run gives the new one's what it lends.
void mixEstimateRun(MixEstimator& e, const float* m, const float* const dryWeighted[2],
                    const float* const wetWeighted[2], const float* fast, const float* ramp, const float* lent,
                    int n, float* const out[2], float* boostOut);

// The boost in dB that brings the power of the mix of dry (power dd) and wet (power ww, cross
// term dw) at m up to the interpolated power: 0..9 dB, 0 at the ends of the range and without
// energy.
float mixCompensationDb(float dd, float ww, float dw, float m);

// The new instance's estimator takes over the old one's fast estimates, rescaled by the energy
// ratio both measured over the same stretch, with the correlation corrected by the difference of
// the measured correlations. Nothing happens while either lacks energy.
void takeOver(MixEstimator& to, const MixEstimator& from, bool snap);

} // namespace brindlow
