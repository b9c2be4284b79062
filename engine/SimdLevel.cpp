#include "SimdLevel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace brindlow {
namespace {

SimdLevel detectSimdLevel() noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        return SimdLevel::sse2;
    // What the eight-lane kernel is compiled for (these checks include the system's support for
    // the 512-bit registers).
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")
                   && __builtin_cpu_supports("avx512vl")
               ? SimdLevel::avx512
               : SimdLevel::avx2;
#elif defined(__x86_64__) || defined(_M_X64)
    return SimdLevel::sse2;
#else
    return SimdLevel::scalar;
#endif
}

// Detected when the module loads, so that the audio thread's checks read a plain value (no
// guarded first-use initialisation, which may lock). Code that runs before this file's static
// initialisation sees the scalar level, which every processor runs.
const SimdLevel detectedLevel = detectSimdLevel();

// -1: nothing forced.
std::atomic<int> forcedLevel{-1};

SimdLevel atMostSupported(SimdLevel wanted) noexcept
{
    return static_cast<int>(wanted) < static_cast<int>(detectedLevel) ? wanted : detectedLevel;
}

} // namespace

SimdLevel supportedSimdLevel() noexcept
{
    return detectedLevel;
}

bool takesAvx2(SimdLevel level) noexcept
{
    return level >= SimdLevel::avx2 && supportedSimdLevel() >= SimdLevel::avx2;
}

SimdLevel preparedSimdLevel() noexcept
{
    const int forced = forcedLevel.load(std::memory_order_acquire);
    if (forced >= 0)
        return atMostSupported(static_cast<SimdLevel>(forced));
    if (const char* wanted = std::getenv("BRINDLOW_SIMD"))
    {
        for (const SimdLevel level : {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512})
            if (std::strcmp(wanted, simdLevelName(level)) == 0)
                return atMostSupported(level);
    }
    return detectedLevel;
}

void forceSimdLevel(std::optional<SimdLevel> level) noexcept
{
    forcedLevel.store(level ? static_cast<int>(*level) : -1, std::memory_order_release);
}

const char* simdLevelName(SimdLevel level) noexcept
{
    switch (level)
    {
    case SimdLevel::scalar: return "scalar";
    case SimdLevel::sse2: return "sse2";
    case SimdLevel::avx2: return "avx2";
    case SimdLevel::avx512: return "avx512";
    }
    return "scalar";
}

} // namespace brindlow
