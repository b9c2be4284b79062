// Checks the four-lane powers (curvePowers at the AVX2 level) against powf at every exponent the styles' curves
// raise to, for every input the curve can give them: each knee for every non-negative float
// (|x / ceiling|), its reciprocal for every float from 1 up (that power plus one), NaNs and
// infinities included. Prints the first differences and their count per exponent;
// exits 1 on any. Run by hand after a change to the lanes (about 20 minutes on four threads):
//
//   build/bench/curve_power_check [threads]

#include "CurvePower.h"
#include "SimdLevel.h"
#include "StyleTable.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace brindlow;

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    if (supportedSimdLevel() < SimdLevel::avx2)
    {
        std::printf("no AVX2 on this processor: nothing to check\n");
        return 0;
    }
    const SimdLevel levels[] = {SimdLevel::avx2};

    std::vector<float> exponents;
    for (const StyleRecord& style : styleTable)
        for (const float k : {style.curveKneePos, style.curveKneeNeg})
        {
            exponents.push_back(k);
            exponents.push_back(1.0f / k);
        }

    long long total = 0;
    for (std::size_t which = 0; which < exponents.size(); ++which)
    {
        const float y = exponents[which];
        // Knees at even places, reciprocals at odd ones.
        const std::uint32_t first = which % 2 == 0 ? 0u : std::bit_cast<std::uint32_t>(1.0f);
        std::atomic<long long> differences{0};
        std::mutex printing;
        std::vector<std::thread> pool;
        constexpr std::uint32_t end = 0x80000000u; // every non-negative bit pattern
        constexpr std::uint32_t chunk = 1024;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                float x[chunk], ys[chunk], expected[chunk], got[chunk];
                for (std::uint32_t i = 0; i < chunk; ++i)
                    ys[i] = y;
                for (std::uint32_t start = first + std::uint32_t(t) * chunk; start < end; start += std::uint32_t(threads) * chunk)
                {
                    for (std::uint32_t i = 0; i < chunk; ++i)
                    {
                        x[i] = std::bit_cast<float>(start + i < end ? start + i : end - 1);
                        expected[i] = ::powf(x[i], y);
                    }
                    for (const SimdLevel level : levels)
                    {
                        curvePowers(x, ys, int(chunk), got, level);
                        for (std::uint32_t i = 0; i < chunk; ++i)
                            if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(expected[i])
                                && differences.fetch_add(1) < 5)
                            {
                                const std::lock_guard<std::mutex> lock(printing);
                                std::printf("  %s: powf(%a, %a) = %a, lanes %a\n", simdLevelName(level), double(x[i]),
                                            double(y), double(expected[i]), double(got[i]));
                            }
                    }
                }
            });
        for (std::thread& t : pool)
            t.join();
        std::printf("exponent %a: %lld differences\n", double(y), differences.load());
        std::fflush(stdout);
        total += differences.load();
    }
    std::printf("%s\n", total == 0 ? "every power equal to powf" : "DIFFERENCES");
    return total == 0 ? 0 : 1;
}
