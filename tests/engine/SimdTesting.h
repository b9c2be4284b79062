#pragma once

// Shared by the tests that prove the SIMD forms of the engine's loops equal to their scalar
// forms bit for bit: forcing a level, the levels this machine can run, and input that mixes
// ordinary noise with the values where arithmetic differences would show.

#include "SimdLevel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace brindlow::test {

// Forces the level of every preparation while it lives.
class ScopedSimdLevel
{
public:
    explicit ScopedSimdLevel(SimdLevel level) { forceSimdLevel(level); }
    ~ScopedSimdLevel() { forceSimdLevel(std::nullopt); }
    ScopedSimdLevel(const ScopedSimdLevel&) = delete;
    ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;
};

// The lane-parallel levels this processor runs (the scalar level is the reference).
inline std::vector<SimdLevel> lanedLevels()
{
    std::vector<SimdLevel> levels;
    for (const SimdLevel level : {SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512})
        if (static_cast<int>(level) <= static_cast<int>(supportedSimdLevel()))
            levels.push_back(level);
    return levels;
}

// Noise in [-1, 1) with, at random places, values that stress the arithmetic: huge magnitudes
// (whose sums overflow), the largest float, denormals, signed zeros, infinities and NaNs with
// different payloads. `extremeShare` of the samples are such values.
inline std::vector<float> extremeSignal(std::size_t size, unsigned seed, double extremeShare = 0.02)
{
    const float specials[] = {1e30f,
                              -1e30f,
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              1e-40f,
                              -1e-42f,
                              0.0f,
                              -0.0f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::bit_cast<float>(0x7fc00001u),
                              std::bit_cast<float>(0xffc12345u),
                              9999.0f,
                              -10000.0f};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(specials) - 1);
    std::vector<float> v(size);
    for (float& x : v)
        x = chance(rng) < extremeShare ? specials[pick(rng)] : noise(rng);
    return v;
}

inline std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }
inline std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

// The same value bit for bit (signed zeros, denormals and infinities included), where a NaN
// matches any NaN: which of two NaN operands a commutative operation passes on is the
// compiler's choice of operand order, in the scalar code as much as in the lanes, and the
// engine never lets a NaN through to its output.
template <typename T>
bool sameValueBits(T a, T b)
{
    return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b));
}

// sameValueBits for every element; names the first difference.
template <typename T>
::testing::AssertionResult sameBits(const std::vector<T>& got, const std::vector<T>& want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!sameValueBits(got[i], want[i]))
            return ::testing::AssertionFailure() << "first difference at " << i << ": " << got[i] << " against "
                                                 << want[i];
    return ::testing::AssertionSuccess();
}

inline std::string levelName(SimdLevel level) { return simdLevelName(level); }

} // namespace brindlow::test
