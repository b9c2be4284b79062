// Cost of the half-band oversampler per base-rate sample and channel, at each quality, in
// runs of 16 samples as the engine calls it. Prints ns per sample; run from a Release build.

#include "BenchTiming.h"

#include "Oversampler.h"

#include <cstdio>
#include <vector>

using namespace brindlow;
using bench::keep;
using bench::nsPerCall;

int main()
{
    const std::vector<float> in = bench::noise(4096);
    std::vector<float> out(4096);
    const long samples = 1 << 20;

    std::printf("oversampler, ns per base-rate sample and channel (runs of 16)\n");
    std::printf("%-8s %10s %10s %10s %18s\n", "quality", "up", "down", "up+down", "stereo @48k, core");
    const char* names[] = {"2x", "4x", "8x"};
    for (int q = 0; q < 3; ++q)
    {
        Oversampler o;
        o.prepare(q + 1);
        auto run = [&](bool up, bool down) {
            return nsPerCall(samples, [&](long calls) {
                for (long i = 0; i < calls; i += 16)
                {
                    if (up)
                        o.up(&in[i & 4095], 16);
                    if (down)
                        o.down(&out[i & 4095], 16);
                }
                keep(out[4095]);
            });
        };
        const double upNs = run(true, false);
        const double downNs = run(false, true);
        const double bothNs = run(true, true);
        std::printf("%-8s %10.2f %10.2f %10.2f %17.3f%%\n", names[q], upNs, downNs, bothNs,
                    bothNs * 2.0 * 48000.0 * 1e-9 * 100.0);
    }
    return 0;
}
