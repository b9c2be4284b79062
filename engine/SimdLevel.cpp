#include "SimdLevel.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace brindlow
{

namespace
{
bool detectAvx2() noexcept
{
#if defined(__x86_64__) && defined(BRINDLOW_AVX2_KERNEL)
    // Also checks that the operating system saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

// Detected once, by the first preparation (chosenSimdLevel); later calls only read it.
bool runsAvx2() noexcept
{
    static const bool avx2 = detectAvx2();
    return avx2;
}

bool runsSse2() noexcept
{
#if defined(__x86_64__)
    return true; // part of the x86-64 baseline
#else
    return false;
#endif
}
} // namespace

SimdLevel supportedSimdLevel (SimdLevel wanted) noexcept
{
    if (wanted == SimdLevel::avx2 && ! runsAvx2())
        wanted = SimdLevel::sse2;
    if (wanted == SimdLevel::sse2 && ! runsSse2())
        wanted = SimdLevel::batched;
    return wanted;
}

SimdLevel chosenSimdLevel() noexcept
{
    SimdLevel wanted = SimdLevel::avx2;
    if (const char* name = std::getenv ("BRINDLOW_SIMD"))
        for (const SimdLevel level : { SimdLevel::scalar, SimdLevel::batched, SimdLevel::sse2, SimdLevel::avx2 })
            if (std::strcmp (name, simdLevelName (level)) == 0)
                wanted = level;
    return supportedSimdLevel (wanted);
}

const char* simdLevelName (SimdLevel level) noexcept
{
    switch (level)
    {
        case SimdLevel::scalar: return "scalar";
        case SimdLevel::batched: return "batched";
        case SimdLevel::sse2: return "sse2";
        case SimdLevel::avx2: return "avx2";
    }
    return "scalar";
}

} // namespace brindlow
