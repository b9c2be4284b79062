// Cost of the whole stereo engine (SaturatorEngine::process) per host sample, at each quality and
// rate: steady, and during a crossfade (every measured sample lies inside a pre-roll or a fade,
// with both instances running). Share of one core = ns per sample × rate. BRINDLOW_SIMD chooses
// the SIMD level (SimdLevel.h); engine_run runs one host-like session for a profiler.
// Run from a Release build: build/bench/engine_bench

#include "BenchTiming.h"

#include "SaturatorEngine.h"
#include "ShaperModelStore.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace brindlow;
using bench::keep;
using bench::nsPerCall;

namespace {

const char* const qualityNames[] = {"2x", "4x", "8x"};
constexpr int block = 256;

struct Setup
{
    std::unique_ptr<SaturatorEngine> engine = std::make_unique<SaturatorEngine>();
    EngineSettings settings;
    std::vector<float> left, right, source;
};

// A hot programme with tone, cuts, Auto Gain and a partial mix, so every stage does real work.
void start(Setup& s, double fs, int quality)
{
    s.engine->prepare(fs, block);
    s.settings.style = 1;
    s.settings.quality = quality;
    s.settings.drive = 6.0f;
    s.settings.tone = 3.0f;
    s.settings.lowcut = 60.0f;
    s.settings.highcut = 12000.0f;
    s.settings.autogain = true;
    s.settings.mix = 0.7f;
    s.source = bench::noise(block, 1);
    for (int i = 0; i < block; ++i)
        s.source[std::size_t(i)] = 0.2f * s.source[std::size_t(i)] + 0.5f * std::sin(0.05f * float(i));
    s.left.resize(block);
    s.right.resize(block);
}

void processBlock(Setup& s, int n)
{
    std::copy_n(s.source.begin(), n, s.left.begin());
    std::copy_n(s.source.begin(), n, s.right.begin());
    s.engine->process(s.left.data(), s.right.data(), n, s.settings);
    keep(s.left[std::size_t(n - 1)]);
}

double steady(double fs, int quality)
{
    Setup s;
    start(s, fs, quality);
    for (int i = 0; i < 64; ++i)
        processBlock(s, block);
    return nsPerCall(1L << 15, [&](long calls) {
        for (long done = 0; done < calls; done += block)
            processBlock(s, block);
    }, 3);
}

double crossfade(double fs, int quality)
{
    Setup s;
    start(s, fs, quality);
    for (int i = 0; i < 64; ++i)
        processBlock(s, block);
    // Each switch starts at a grid point and lasts pre-roll + fade samples; the style alternates.
    const long span = (s.engine->preRollLength + s.engine->fadeLength + 15) / 16 * 16;
    const long spans = 12;
    const double ns = nsPerCall(spans * span, [&](long) {
        for (long k = 0; k < spans; ++k)
        {
            s.settings.style = s.settings.style == 1 ? 3 : 1;
            for (long done = 0; done < span; done += 16)
                processBlock(s, int(std::min(16L, span - done)));
        }
    }, 3);
    return ns;
}

} // namespace

int main()
{
    prepareShaperModels();
    std::printf("ns per host sample (both channels), whole engine; share of one core\n");
    std::printf("%-8s %-8s %12s %8s %14s %8s\n", "rate", "quality", "steady", "core", "crossfade", "core");
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0})
        for (int quality = 0; quality < 3; ++quality)
        {
            const double a = steady(fs, quality);
            const double b = crossfade(fs, quality);
            std::printf("%-8.0f %-8s %12.1f %7.1f%% %14.1f %7.1f%%\n", fs, qualityNames[quality], a,
                        100.0 * a * fs * 1e-9, b, 100.0 * b * fs * 1e-9);
        }
}
