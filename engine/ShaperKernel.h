#pragma once

#include "Droop.h"
#include "PathCache.h"
#include "SagFollower.h"
#include "ShaperModel.h"
#include "SimdLevel.h"
#include "StyleTable.h"

#include <cstdint>

namespace brindlow
{

// Per-channel state of the anti-aliased shaper kernel.
struct ShaperKernelState
{
    double xHistory[9] {};     // last nine operands, index 0 newest
    double biasHistory[9] {};  // last nine bias values, same order
    double carryA[3] {};       // signal stream: contributions still owed to the next three outputs
    double carryB[3] {};       // bias stream
    SagFollower excessFollower = unconfiguredFollower();
    SagFollower magnitudeFollower = unconfiguredFollower();
    double sagLevel = 0.0;
    double excessWeight = 0.0;
    double magnitudeWeight = 0.0;
    // Base follower times in sub-steps; the followers' own times are set from these.
    double excessAttackTime = 1.0;
    double excessReleaseTime = 1.0;
    double magnitudeAttackTime = 1.0;
    double magnitudeReleaseTime = 1.0;
    std::int32_t subSteps = 2;   // K: follower updates per sample interval
    std::int32_t quadPoints = 4; // P: path pieces per sample interval
    std::int32_t quality = 0;    // 0, 1, 2 (2x, 4x, 8x): selects the trajectory weights
    PathCache cacheA;
    PathCache cacheB;
    const ShaperModel* model = nullptr; // the model the caches belong to

    // Clears the running state (histories, carries, follower levels, caches, model) and keeps
    // the configuration (times, sag settings, selectors).
    void reset() noexcept;

    // The caller's duty before each call: a different model invalidates both caches.
    void useModel (const ShaperModel* m) noexcept
    {
        if (model != m)
        {
            cacheA.clear();
            cacheB.clear();
            model = m;
        }
    }

    // Sets selectors and sag settings for a style at the oversampled rate fsOS and settles the
    // kernel on silence at the static bias u. Runs after reset().
    void configure (const StyleRecord& style, const DroopCorrection& droop, double fsOS, double staticBias,
                    const ShaperModel* styleModel) noexcept;

private:
    static SagFollower unconfiguredFollower() noexcept
    {
        SagFollower f;
        f.times.attackTime = 1.0;
        f.times.releaseTime = 1.0;
        return f;
    }
};

// Follower updates per sample interval at an oversampled rate.
constexpr int kernelSubSteps (double fsOS) noexcept
{
    return fsOS < 176400.0 ? 4 : (fsOS < 352800.0 ? 2 : 1);
}

// One shaped sample: x is the operand (signal plus bias), bias the bias alone, both float values
// widened to double; model is the current style's model. P path pieces and K follower updates
// per sample interval.
template <int P, int K>
float ShaperKernel (ShaperKernelState& state, double x, double bias, const ShaperModel* model) noexcept;

using ShaperKernelFunction = float (*) (ShaperKernelState&, double, double, const ShaperModel*) noexcept;

// The instance for a state's selectors: quadPoints 16, 8 or any other value as 4; subSteps 4, 2
// or any other value as 1. Every pair has an instance, the unconfigured defaults included.
ShaperKernelFunction selectShaperKernel (int quadPoints, int subSteps) noexcept;

// The kernel over a run of `count` samples: out[i] is what the i-th of `count` successive calls
// with the operands and bias values widened to double would return, and the state ends as they
// would leave it, on every path.
using ShaperKernelRunFunction = void (*) (ShaperKernelState& state, const float* operand, const float* bias, int count,
                                          const ShaperModel* model, float* out) noexcept;

// The run for a state's selectors (as selectShaperKernel) at a SIMD level: scalar calls
// ShaperKernel once per sample, the reference; sse2, avx2 and avx512 take the run at once in two,
// four and eight double lanes (ShaperKernelRun.h). Never wider than the processor runs.
ShaperKernelRunFunction selectShaperKernelRun (int quadPoints, int subSteps, SimdLevel level) noexcept;

// Two channels' runs at once, the same bits as the run for the same selectors on each: both
// states have these selectors and the model, and the channels share the bias values. Where the
// level has four double lanes or more, the two channels' sag followers share four.
using ShaperKernelChannelsFunction = void (*) (ShaperKernelState& left, ShaperKernelState& right,
                                               const float* leftOperand, const float* rightOperand, const float* bias,
                                               int count, const ShaperModel* model, float* leftOut,
                                               float* rightOut) noexcept;

ShaperKernelChannelsFunction selectShaperKernelChannels (int quadPoints, int subSteps, SimdLevel level) noexcept;

// Two instances' channels over the same run (a crossfade), the same bits as the channels function
// for the same selectors on each instance: states, operands and outputs in the order first
// instance left, right, second instance left, right; each instance's channels share its bias
// values and model. Every state has these selectors. Where the level has four double lanes or
// eight, all four channels' sag followers advance in one loop, so that the two instances' sequential
// follower chains overlap.
using ShaperKernelInstancesFunction = void (*) (ShaperKernelState* const (&states)[4], const float* const (&operand)[4],
                                                const float* const (&bias)[2], int count,
                                                const ShaperModel* const (&models)[2], float* const (&out)[4]) noexcept;

ShaperKernelInstancesFunction selectShaperKernelInstances (int quadPoints, int subSteps, SimdLevel level) noexcept;

// The run at once with one value per operation: what the lanes compute, without vector
// instructions (the form where no lanes are built, and the tests' check of the run's structure).
ShaperKernelRunFunction selectBatchedShaperKernelRun (int quadPoints, int subSteps) noexcept;

} // namespace brindlow
