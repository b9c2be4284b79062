// Cost of the anti-aliased shaper kernel per oversampled sample and channel, for each kernel
// variant the configuration uses and each style, with a constant and with a moving bias: one
// call per sample, and the run-at-once form at the prepared SIMD level (BRINDLOW_SIMD).
// Ends with the shaper's share of the stereo engine at 8x during a crossfade (two instances).
// Run from a Release build: build/bench/shaper_kernel_bench

#include "BenchTiming.h"
#include "ShaperKernel.h"
#include "ShaperModelStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace brindlow;

namespace
{
struct Variant
{
    const char* name;
    int P, K, quality;
    double fsOS;
};

const Variant variants[] = { { "2x at 48 kHz (16 points, 4 sub-steps)", 16, 4, 0, 96000.0 },
                             { "4x at 48 kHz (8 points, 2 sub-steps)", 8, 2, 1, 192000.0 },
                             { "8x at 48 kHz (8 points, 1 sub-step)", 8, 1, 2, 384000.0 },
                             { "8x at 96 kHz (4 points, 1 sub-step)", 4, 1, 2, 768000.0 } };

const char* styleNames[] = { "Tape", "Tube", "Transformer", "Triode", "Pentode" };

// Programme-like operand: a few tones inside the base band with a slow level swell, driven
// into the curve's knee and beyond.
std::vector<float> programme (int count, int quality)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> freq (0.001, 0.4 / (1 << (quality + 1)));
    double f[5];
    for (double& v : f)
        v = freq (rng);
    std::vector<float> x ((std::size_t) count);
    for (int n = 0; n < count; ++n)
    {
        double sum = 0.0;
        for (int i = 0; i < 5; ++i)
            sum += std::sin (2.0 * M_PI * f[i] * n + i);
        const double swell = 0.3 + 2.5 * (0.5 + 0.5 * std::sin (2.0 * M_PI * n / count));
        x[(std::size_t) n] = (float) (swell * sum / 5.0);
    }
    return x;
}

// The bias of sample n: constant, or a control-rate ramp (a new target every 16 samples, linear
// within the period).
float biasAt (double bias, bool movingBias, long n)
{
    return movingBias ? (float) (bias + 0.3 * std::sin ((double) (n / 16) * 0.002) + 0.0001 * (double) (n % 16))
                      : (float) bias;
}

// A state configured for the style and variant at the style's bias, as every repetition starts.
ShaperKernelState configured (int style, const Variant& v)
{
    DroopCorrection droop;
    droop.quadPoints = v.P;
    droop.qualityIndex = v.quality;
    ShaperKernelState state;
    state.configure (styleRecord (style), droop, v.fsOS, styleRecord (style).biasOffset, getShaperModel (style));
    return state;
}

// One ShaperKernel call per sample.
double nsPerSample (int style, const Variant& v, bool movingBias, const std::vector<float>& input)
{
    const ShaperModel* model = getShaperModel (style);
    const double bias = styleRecord (style).biasOffset;
    const long calls = (long) input.size();
    return bench::nsPerCall (calls, [&] (long count) {
        ShaperKernelState state = configured (style, v);
        const ShaperKernelFunction kernel = selectShaperKernel (state.quadPoints, state.subSteps);
        float sum = 0.0f;
        for (long n = 0; n < count; ++n)
        {
            const float b = biasAt (bias, movingBias, n);
            sum += kernel (state, (double) (input[(std::size_t) n] + b), (double) b, model);
        }
        bench::keep (sum);
    });
}

#if __has_include("ShaperKernelRun.h")
#define BRINDLOW_KERNEL_RUNS 1
// The same samples through the run-at-once kernel of the prepared SIMD level (BRINDLOW_SIMD), in
// runs of 16 base samples as the chain hands them over.
double nsPerSampleInRuns (int style, const Variant& v, bool movingBias, const std::vector<float>& input)
{
    const ShaperModel* model = getShaperModel (style);
    const double bias = styleRecord (style).biasOffset;
    const long calls = (long) input.size();
    std::vector<float> operand ((std::size_t) calls), biasValues ((std::size_t) calls), out ((std::size_t) calls);
    for (long n = 0; n < calls; ++n)
    {
        biasValues[(std::size_t) n] = biasAt (bias, movingBias, n);
        operand[(std::size_t) n] = input[(std::size_t) n] + biasValues[(std::size_t) n];
    }
    const int run = 16 << (v.quality + 1);
    const SimdLevel level = preparedSimdLevel();
    return bench::nsPerCall (calls, [&] (long count) {
        ShaperKernelState state = configured (style, v);
        const ShaperKernelRunFunction kernel = selectShaperKernelRun (state.quadPoints, state.subSteps, level);
        for (long n = 0; n < count; n += run)
        {
            const int length = (int) std::min<long> (run, count - n);
            kernel (state, &operand[(std::size_t) n], &biasValues[(std::size_t) n], length, model, &out[(std::size_t) n]);
        }
        bench::keep (out[(std::size_t) count - 1]);
    });
}
#endif
} // namespace

int main()
{
    if (! prepareShaperModels())
    {
        std::printf ("shaper models could not be built\n");
        return 1;
    }
    double worst8x = 0.0;
    for (const Variant& v : variants)
    {
        const std::vector<float> input = programme (100000, v.quality);
        std::printf ("%s, ns per oversampled sample\n", v.name);
#if BRINDLOW_KERNEL_RUNS
        std::printf ("  %-12s %10s %10s %14s %14s   (runs: %s)\n", "style", "constant", "moving", "constant, runs",
                     "moving, runs", simdLevelName (preparedSimdLevel()));
#else
        std::printf ("  %-12s %10s %10s\n", "style", "constant", "moving");
#endif
        for (int style = 0; style < 5; ++style)
        {
            const double constant = nsPerSample (style, v, false, input);
            const double moving = nsPerSample (style, v, true, input);
#if BRINDLOW_KERNEL_RUNS
            std::printf ("  %-12s %10.1f %10.1f %14.1f %14.1f\n", styleNames[style], constant, moving,
                         nsPerSampleInRuns (style, v, false, input), nsPerSampleInRuns (style, v, true, input));
#else
            std::printf ("  %-12s %10.1f %10.1f\n", styleNames[style], constant, moving);
#endif
            if (v.quality == 2 && v.P == 8)
                worst8x = std::max (worst8x, std::max (constant, moving));
        }
    }
    // Two instances x two channels x 384000 oversampled samples per second at 8x, 48 kHz.
    const double share = worst8x * 1e-9 * 384000.0 * 2.0 * 2.0;
    std::printf ("shaper kernels of the stereo engine at 8x, 48 kHz, during a crossfade: %.1f%% of one core (slowest style)\n",
                 100.0 * share);
    return 0;
}
