#include "Droop.h"
#include "Oversampler.h"
#include "ShaperKernel.h"
#include "ShaperModelStore.h"
#include "Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace brindlow;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int analysisLength = 4096;
// 5894.5 Hz, a whole number of periods in the window. Its 4th harmonic lies below 24 kHz and its
// 5th above 28.8 kHz, so no harmonic sits in the first half-band stage's transition band, where
// the oversampler itself would let it fold back.
constexpr int toneBin = 503;
constexpr int warmUp = 2048;
constexpr int style = 0;
constexpr double amplitude = 6.0; // a hot drive: the curve's ceiling is about 1

enum class Shaper
{
    pointwise, // the curve evaluated at each oversampled sample
    kernel
};

// A coherent sine through the oversampler, the shaper at the top rate, and back down; returns
// the power outside DC and the in-band harmonics, relative to the fundamental, in dB.
double foldedPowerDb (int quality, Shaper shaper)
{
    const ShaperModel* model = getShaperModel (style);
    const double bias = styleRecord (style).biasOffset;
    const double fsOS = sampleRate * (1 << (quality + 1));

    Oversampler oversampler;
    oversampler.prepare (quality + 1);
    DroopCorrection droop;
    designDroopCorrection (droop, sampleRate, quality);
    ShaperKernelState state;
    state.configure (styleRecord (style), droop, fsOS, bias, model);
    // The sag followers take seconds to settle on a steady tone, and their drift would count as
    // non-harmonic power: measure the shaping alone.
    state.excessWeight = state.magnitudeWeight = 0.0;
    const ShaperKernelFunction kernel = selectShaperKernel (state.quadPoints, state.subSteps);
    const double restingLevel = model->value (bias);

    const int total = warmUp + analysisLength;
    std::vector<float> in ((std::size_t) total), out ((std::size_t) total);
    for (int n = 0; n < total; ++n)
        in[(std::size_t) n] = (float) (amplitude * std::sin (2.0 * M_PI * toneBin * n / analysisLength));

    oversampler.process (in.data(), out.data(), total, [&] (float* top, int count) {
        for (int i = 0; i < count; ++i)
        {
            const double x = (double) (float) (top[i] + (float) bias);
            top[i] = shaper == Shaper::kernel ? kernel (state, x, bias, model) : (float) (model->value (x) - restingLevel);
        }
    });

    const std::vector<double> spectrum = test::amplitudeSpectrum (out.data() + warmUp, analysisLength);
    double folded = 0.0;
    for (int k = 1; k <= analysisLength / 2; ++k)
        if (k % toneBin != 0)
            folded += spectrum[(std::size_t) k] * spectrum[(std::size_t) k];
    const double fundamental = spectrum[toneBin] * spectrum[toneBin];
    return 10.0 * std::log10 (folded / fundamental);
}
} // namespace

TEST (AntiAliasing, KernelFoldsFarLessThanPointwiseShapingAtEveryQuality)
{
    ASSERT_TRUE (prepareShaperModels());
    double kernelDb[3];
    for (int quality = 0; quality < 3; ++quality)
    {
        const double pointwise = foldedPowerDb (quality, Shaper::pointwise);
        kernelDb[quality] = foldedPowerDb (quality, Shaper::kernel);
        std::printf ("%dx: folded harmonics %.1f dB (pointwise) vs %.1f dB (kernel) below the fundamental, %.1f dB better\n",
                     2 << quality, pointwise, kernelDb[quality], pointwise - kernelDb[quality]);
        EXPECT_LE (kernelDb[quality], pointwise - 20.0) << "quality " << quality;
    }
    std::printf ("8x kernel folds %.1f dB less than 2x\n", kernelDb[0] - kernelDb[2]);
    EXPECT_LE (kernelDb[2], kernelDb[0] - 10.0);
}
