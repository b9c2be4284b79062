#pragma once

namespace brindlow
{

// Which code path runs the shaper kernel and the channel chain around it. Every path gives the
// same bits; they differ only in how many values each instruction carries.
//   scalar   the reference: one kernel call per sample, one channel after the other
//   batched  the kernel's run-at-once form, one value per operation (no vector instructions)
//   sse2     the run-at-once kernel in two double lanes, both channels of the chain in lanes
//   avx2     the same kernel in four double lanes (compiled without fused multiply-adds)
enum class SimdLevel
{
    scalar,
    batched,
    sse2,
    avx2,
};

// The fastest path this processor runs, or the one the environment variable BRINDLOW_SIMD
// names (scalar, batched, sse2, avx2) when the processor supports it; a path it lacks falls back
// to the next slower one. Reads the environment: call it at preparation, never on the audio
// thread.
SimdLevel chosenSimdLevel() noexcept;

// The fastest of `wanted` and the slower paths that this processor runs.
SimdLevel supportedSimdLevel (SimdLevel wanted) noexcept;

const char* simdLevelName (SimdLevel level) noexcept;

} // namespace brindlow
