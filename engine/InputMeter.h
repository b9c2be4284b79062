#pragma once

#include "BandAnalyzer.h"
#include "LoudnessFilter.h"

namespace brindlow {

// The engine's meter of its host input: the K-weighted power per sample that the automatic
// gain compares against, the band powers, and their per-control-tick snapshot and slow
// (0.4 s) spectrum.
struct InputMeter
{
    LoudnessFilter inputLoudness[2];
    BandAnalyzer bandAnalyzer;
    float bandSnapshot[BandAnalyzer::bandCount] = {};
    float bandSmoothed[BandAnalyzer::bandCount] = {};
    float bandSmoothingCoefficient = 0.0f; // per control tick
    bool bandSmoothedValid = false;
    // How a run goes through the loudness filters and the bands (see processLoudnessPair and
    // BandAnalyzer::processRun); set by prepare.
    SimdLevel simd = SimdLevel::scalar;

    // Designs the filters and clears the band analysis; an unusable rate keeps everything. Takes
    // the SIMD level of preparedSimdLevel().
    void prepare(double sampleRate);
    // The next control tick takes the snapshot as the slow spectrum instead of smoothing.
    void reset();
    // One run of host input samples, before any latency delay.
    void process(const float* left, const float* right, int count, float* inputPower);
    // Once per control tick, before the instances' control steps.
    void updateBandSpectrum();
};

} // namespace brindlow
