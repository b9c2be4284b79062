#pragma once

#include "SimdLevel.h"
#include "Svf.h"

namespace brindlow {

// Twenty half-octave band-passes (31.25 Hz up, Q ≈ 2.87, unit gain at the centre) over the
// K-weighted stereo input, each with a 100 ms smoothed power. Float throughout.
struct BandAnalyzer
{
    static constexpr int bandCount = 20;

    SvfState bandStates[2][bandCount] = {}; // left bands, then right bands
    SvfCoeffs bandSections[bandCount];      // {g, k, 0, k, 0} once prepared
    float bandA1[bandCount] = {};
    float bandA2[bandCount] = {};
    float bandA3[bandCount] = {};
    float bandPowers[bandCount] = {};
    float bandPowerCoefficient = 0.0f;
    float bandCentres[bandCount] = {}; // Hz
    // a1, a2, a3, m0, m1 and m2 of every band for the lanes, padded with zeros to a whole number
    // of the widest registers; formed by prepare.
    static constexpr int laneBands = 24;
    alignas(32) float laneFactors[6][laneBands] = {};
    // processRun's form: band by band, or the bands side by side in SIMD lanes (the same float
    // operations per band, so the same results). Set by prepare.
    SimdLevel simd = SimdLevel::scalar;

    // Centres, sections, factors and the power coefficient; an unusable rate keeps them. Takes
    // the SIMD level of preparedSimdLevel().
    void prepare(double sampleRate);
    void process(float left, float right);
    // `count` stereo samples, as that many calls of process.
    void processRun(const float* left, const float* right, int count);
};

// Band filter states and powers to zero.
void clearBandAnalysis(BandAnalyzer& bank);

} // namespace brindlow
