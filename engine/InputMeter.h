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
    // From the band powers to the input's power within each band's own half octave (set by
    // prepare): a band-pass also passes a part of what lies an octave and more away, and where
    // the spectrum falls steeply that part can outweigh the band's own.
    double bandUnmixing[BandAnalyzer::bandCount][BandAnalyzer::bandCount] = {};
    // The rate whose band powers a hand-over to a new low cut weighs: near the Nyquist frequency of a
    // rate like it the band-passes' upper skirts are squeezed, above it they are not, and the top
    // bands of a 96 kHz bank take up to 7 dB more of a drum loop's hats.
    static constexpr double referenceRate = 48000.0;
    // Above the reference rate: from the band powers to the reference bank's (set by prepare).
    double bandRemixing[BandAnalyzer::bandCount][BandAnalyzer::bandCount] = {};
    bool bandRemixed = false;

    // Designs the filters and clears the band analysis; an unusable rate keeps everything. Takes
    // the SIMD level of preparedSimdLevel().
    void prepare(double sampleRate);
    // The next control tick takes the snapshot as the slow spectrum instead of smoothing.
    void reset();
    // One run of host input samples, before any latency delay.
    void process(const float* left, const float* right, int count, float* inputPower);
    // Once per control tick, before the instances' control steps.
    void updateBandSpectrum();
    // How far the snapshot (the last 100 ms or so) lies from the slow spectrum: the mean of the
    // bands' level differences in dB, weighted by the slow band powers. A fraction of a dB for
    // noise or a held tone, several dB for material that comes in hits.
    double spectrumDeviationDb() const;
    // The input's power per band's half octave as a level detector of 0.4 s weighs time (the slow
    // spectrum is the 0.1 s band power smoothed over 0.4 s, so it lags such a detector by about
    // 0.1 s), unmixed from the band-passes' skirts; never negative.
    void levelSpectrum(double out[BandAnalyzer::bandCount]) const;
    // The slow spectrum unmixed from the band-passes' skirts: the input's power per band's half
    // octave over the slow spectrum's time; never negative.
    void unmixedSpectrum(double out[BandAnalyzer::bandCount]) const;
    // The slow spectrum as the bank at the reference rate gives it for the same input; at and below
    // that rate the slow spectrum itself.
    void referenceSpectrum(double out[BandAnalyzer::bandCount]) const;
};

} // namespace brindlow
