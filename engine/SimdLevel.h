#pragma once

#include <optional>

// Set where the x86 SIMD forms can be compiled (SSE2 is part of every x86-64 processor; AVX2 and
// AVX-512 code sits in functions compiled for it and runs only where supportedSimdLevel() says so).
#if defined(__x86_64__) || defined(_M_X64)
#define BRINDLOW_X86 1
#endif

namespace brindlow {

// The instruction sets the engine's lane-parallel code may use. Every level gives the same
// results bit for bit; the wider ones only do more lanes per instruction.
enum class SimdLevel : int
{
    scalar = 0, // plain code, one value at a time
    sse2 = 1,   // two double or four float lanes; every x86-64 processor has it
    avx2 = 2,   // four double or eight float lanes, when the processor has it
    avx512 = 3, // the shaper kernel in eight double lanes (AVX-512 F, DQ and VL), every other
                // stage as at avx2; when the processor has all three
};

// The widest level this processor runs.
SimdLevel supportedSimdLevel() noexcept;

// The level for what is prepared now: a level forced by a test, else the environment variable
// BRINDLOW_SIMD ("scalar", "sse2", "avx2" or "avx512"; any other value is ignored), else the widest
// supported; never wider than the processor runs. Read on the host thread at preparation, so
// the audio thread only ever reads the level each component stored.
SimdLevel preparedSimdLevel() noexcept;

// Test hook: every later preparation uses this level (held to what the processor runs);
// nullopt returns to the environment and the processor.
void forceSimdLevel(std::optional<SimdLevel> level) noexcept;

// Whether code prepared at this level takes its AVX2 form: the level asks for AVX2 or wider and
// the processor runs it.
bool takesAvx2(SimdLevel level) noexcept;

// The name BRINDLOW_SIMD uses for a level.
const char* simdLevelName(SimdLevel level) noexcept;

} // namespace brindlow
