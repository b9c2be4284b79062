#pragma once

// Test helper: a prepared engine on the heap, a repeatable stereo programme, and rendering of a
// programme through the engine in host blocks of given or random sizes.

#include "SaturatorEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace brindlow::test {

struct Stereo
{
    std::vector<float> left, right;

    std::size_t size() const { return left.size(); }
};

// Two sines (one per channel) and some noise, at a level that drives the curves into their knee.
inline Stereo programme(int length, float level = 0.3f, unsigned seed = 7)
{
    Stereo s{std::vector<float>(std::size_t(length)), std::vector<float>(std::size_t(length))};
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int i = 0; i < length; ++i)
    {
        s.left[std::size_t(i)] = level * std::sin(0.031f * float(i)) + level * noise(rng);
        s.right[std::size_t(i)] = level * std::sin(0.047f * float(i)) + level * noise(rng);
    }
    return s;
}

inline Stereo silence(int length)
{
    return {std::vector<float>(std::size_t(length), 0.0f), std::vector<float>(std::size_t(length), 0.0f)};
}

inline std::unique_ptr<SaturatorEngine> preparedEngine(double fs)
{
    auto engine = std::make_unique<SaturatorEngine>();
    engine->prepare(fs, 512);
    return engine;
}

// The settings that hold from a sample position on.
struct SettingsChange
{
    int at = 0;
    EngineSettings settings;
};

// Renders in place; a host block ends wherever the settings change, and within a stretch of
// constant settings the blocks have the size `block` gives for each (a function of the index).
template <typename BlockSize>
void render(SaturatorEngine& engine, Stereo& audio, const std::vector<SettingsChange>& changes, BlockSize&& block)
{
    const int length = int(audio.size());
    for (std::size_t k = 0; k < changes.size(); ++k)
    {
        const int end = k + 1 < changes.size() ? std::min(changes[k + 1].at, length) : length;
        for (int done = changes[k].at; done < end;)
        {
            const int n = std::min(std::max(1, block()), end - done);
            engine.process(audio.left.data() + done, audio.right.data() + done, n, changes[k].settings);
            done += n;
        }
    }
}

inline void render(SaturatorEngine& engine, Stereo& audio, const EngineSettings& settings, int block = 512)
{
    render(engine, audio, {{0, settings}}, [block] { return block; });
}

// Largest sample-to-sample step of either channel over [from, to).
inline float largestStep(const Stereo& s, int from, int to)
{
    float step = 0.0f;
    for (int i = std::max(from, 1); i < to; ++i)
        step = std::max({step, std::fabs(s.left[std::size_t(i)] - s.left[std::size_t(i - 1)]),
                         std::fabs(s.right[std::size_t(i)] - s.right[std::size_t(i - 1)])});
    return step;
}

} // namespace brindlow::test
