#pragma once

// Shared timing and input for the benchmark programs: best of several repetitions, in ns per
// call, over repeatable noise.

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace brindlow::bench {

template <typename Body>
double nsPerCall(long calls, Body&& body, int repetitions = 5)
{
    using Clock = std::chrono::steady_clock;
    double best = 1e300;
    for (int r = 0; r < repetitions; ++r)
    {
        const auto start = Clock::now();
        body(calls);
        const auto stop = Clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count() / double(calls));
    }
    return best;
}

// Keeps a result alive so the optimiser cannot drop the work that made it.
inline void keep(float value)
{
    static volatile float sink;
    sink = value;
}

// Uniform noise in [−1, 1), the same for every run of a program.
inline std::vector<float> noise(std::size_t size, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(size);
    for (float& x : v)
        x = d(rng);
    return v;
}

} // namespace brindlow::bench
