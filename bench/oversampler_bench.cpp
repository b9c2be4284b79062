// Cost of the half-band oversampler per base-rate sample and channel, at each quality, in
// runs of 16 samples as the engine calls it. Prints ns per sample; run from a Release build.

#include "Oversampler.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace brindlow;

namespace {

struct Timing
{
    double upNs, downNs, bothNs;
};

enum class Path
{
    Up,
    Down,
    Both
};

double nsPerSample(Oversampler& o, Path path, const std::vector<float>& in, std::vector<float>& out, int samples)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int done = 0; done < samples; done += static_cast<int>(in.size()))
    {
        for (std::size_t pos = 0; pos < in.size(); pos += 16)
        {
            if (path != Path::Down)
                o.up(in.data() + pos, 16);
            if (path != Path::Up)
                o.down(out.data() + pos, 16);
        }
    }
    const auto stop = Clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count() / samples;
}

Timing measure(int stages, int samples)
{
    Oversampler o;
    o.prepare(stages);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> in(4096), out(4096);
    for (float& x : in)
        x = d(rng);
    Timing t;
    t.upNs = nsPerSample(o, Path::Up, in, out, samples);
    t.downNs = nsPerSample(o, Path::Down, in, out, samples);
    t.bothNs = nsPerSample(o, Path::Both, in, out, samples);
    volatile float sink = out[4095];
    (void)sink;
    return t;
}

} // namespace

int main()
{
    const int samples = 1 << 21;
    std::printf("oversampler, ns per base-rate sample and channel (runs of 16, %d samples)\n", samples);
    std::printf("%-8s %10s %10s %10s %16s\n", "quality", "up", "down", "up+down", "stereo @48k %core");
    const char* names[] = {"2x", "4x", "8x"};
    for (int q = 0; q < 3; ++q)
    {
        measure(q + 1, 1 << 16); // warm up
        const Timing t = measure(q + 1, samples);
        std::printf("%-8s %10.2f %10.2f %10.2f %15.3f%%\n", names[q], t.upNs, t.downNs, t.bothNs,
                    t.bothNs * 2.0 * 48000.0 * 1e-9 * 100.0);
    }
    return 0;
}
