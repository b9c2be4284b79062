/*
 * Checks floatLog10 against std::log10 bit for bit: over every positive normal float, split across
 * one to four threads, and on the arguments outside that range. fromBits and bitsOf move raw bit
 * patterns in and out of floats, so results compare by bits and -0 differs from 0.
 */
#include "FloatLog10.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using namespace brindlow;

namespace {

// memcpy copies the bit pattern without breaking the strict aliasing rule.
float fromBits(std::uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

std::uint32_t bitsOf(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

} // namespace

// Every positive normal float, split over a few threads: the Auto Gain measurement takes the log
// of power ratios that can land anywhere in that range, so no sample of it would do.
TEST(FloatLog10Test, EqualsLog10fOnEveryPositiveNormalFloat)
{
    // Bits of the smallest positive normal float; end, the bits of +infinity, is excluded.
    constexpr std::uint32_t first = 0x00800000u;
    constexpr std::uint32_t end = 0x7f800000u;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<std::uint32_t> firstMismatch{0};
    std::vector<std::thread> workers;
    const std::uint32_t span = (end - first) / threads + 1;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const std::uint32_t from = first + t * span;
            // Summing in 64 bits keeps from + span from wrapping past 2^32.
            const std::uint32_t to = std::min<std::uint64_t>(end, static_cast<std::uint64_t>(from) + span);
            std::uint64_t count = 0;
            for (std::uint32_t b = from; b < to; ++b)
            {
                const float x = fromBits(b);
                if (bitsOf(floatLog10(x)) != bitsOf(std::log10(x)))
                {
                    // Only a thread's first mismatch is stored, and threads may overwrite each
                    // other, so this is one example of possibly many.
                    if (count++ == 0)
                        firstMismatch.store(b);
                }
            }
            // One atomic add per thread instead of one per mismatch.
            mismatches += count;
        });
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(mismatches.load(), 0u) << "for example at bits 0x" << std::hex << firstMismatch.load();
}

// What the fast path hands to log10f: zero, subnormals, negatives, infinities and NaN.
TEST(FloatLog10Test, OtherArgumentsGiveWhatLog10fGives)
{
    const float cases[] = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           fromBits(0x007fffffu),
                           -1.0f,
                           -std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(),
                           1.0f};
    for (float x : cases)
    {
        const float expected = std::log10(x);
        const float got = floatLog10(x);
        // A NaN result is checked only for being NaN, not by its bits.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got)) << x;
        else
            EXPECT_EQ(bitsOf(got), bitsOf(expected)) << x;
    }
}
