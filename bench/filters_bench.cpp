// Per-sample and per-design cost of the engine's filters and smoothers. Prints ns per call;
// run from a Release build.

#include "BenchTiming.h"

#include "Biquad.h"
#include "Droop.h"
#include "OnePole.h"
#include "Smoothers.h"
#include "Svf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace brindlow;
using bench::keep;
using bench::nsPerCall;

int main()
{
    // The 4096-sample input is indexed with i & 4095, which wraps because 4096 is a power of two:
    // call 4100 reads in[4].
    const std::vector<float> in = bench::noise(4096);
    // Each per-sample figure is nsPerCall over n = 4194304 calls.
    const long n = 1 << 22;

    std::printf("%-40s %10s\n", "per sample", "ns");
    {
        Biquad b;
        designBiquad(b, Peak, 96000, 1000, 0.7, 3.0);
        std::printf("%-40s %10.2f\n", "Biquad::process", nsPerCall(n, [&](long calls) {
                        float acc = 0.0f;
                        // Each input adds the previous output scaled by 1e-3, so every call
                        // depends on the one before it.
                        for (long i = 0; i < calls; ++i)
                            acc = b.process(in[i & 4095] + acc * 1e-3f);
                        keep(acc);
                    }));
    }
    {
        SvfCoeffs c;
        svfLowShelf(c, 96000, 256, 0.35, -12.0);
        // The factors are derived once, outside the timed loop; the ramped test below recomputes
        // them on every sample to include svfFactors in the cost.
        const SvfFactors f = svfFactors(c.g, c.k);
        SvfState s;
        std::printf("%-40s %10.2f\n", "svfStep, fixed factors", nsPerCall(n, [&](long calls) {
                        float acc = 0.0f;
                        for (long i = 0; i < calls; ++i)
                            acc = svfStep(s, f, c, in[i & 4095] + acc * 1e-3f);
                        keep(acc);
                    }));
        SvfCoeffs to;
        svfLowShelf(to, 96000, 300, 0.35, -10.0);
        std::printf("%-40s %10.2f\n", "svfStep, ramped g/k with factors", nsPerCall(n, [&](long calls) {
                        float acc = 0.0f;
                        for (long i = 0; i < calls; ++i)
                        {
                            // e steps through 1/16 to 16/16: i = 0 gives 0.0625, i = 15 gives 1.0
                            // (fully at `to`), and i = 16 starts again at 0.0625.
                            const float e = static_cast<float>((i & 15) + 1) * 0.0625f;
                            // r starts as a copy of c, so every field except g and k keeps c's
                            // value.
                            SvfCoeffs r = c;
                            r.g = c.g + (to.g - c.g) * e;
                            r.k = c.k + (to.k - c.k) * e;
                            acc = svfStep(s, svfFactors(r.g, r.k), r, in[i & 4095] + acc * 1e-3f);
                        }
                        keep(acc);
                    }));
    }
    {
        SnapSmoother sm;
        // exp(-1 / 60) is about 0.9835.
        sm.setCoefficients(std::exp(-1.0 / (3000.0 * 0.02)));
        std::printf("%-40s %10.2f\n", "SnapSmoother::next (moving target)", nsPerCall(n, [&](long calls) {
                        float acc = 0.0f;
                        for (long i = 0; i < calls; ++i)
                            acc = sm.next(in[(i >> 10) & 4095], 1e-6f);
                        keep(acc);
                    }));
    }

    {
        DroopCorrection d;
        designDroopCorrection(d, 48000.0, 2);
        DroopFir fir;
        fir.setTaps(d);
        std::printf("%-40s %10.2f\n", "DroopFir::process", nsPerCall(n, [&](long calls) {
                        float acc = 0.0f;
                        for (long i = 0; i < calls; ++i)
                            acc += fir.process(in[i & 4095]);
                        keep(acc);
                    }));
        std::vector<float> run(128);
        std::printf("%-40s %10.2f\n", "DroopFir::processRun (runs of 128)", nsPerCall(n, [&](long calls) {
                        // One processRun call covers 128 samples, so the figure is per sample.
                        // Since i is a multiple of 128, (i & 4095) + 128 never passes 4096: i =
                        // 3968 copies in[3968..4095]. The copy is included in the timing.
                        for (long i = 0; i < calls; i += 128)
                        {
                            std::copy_n(in.begin() + (i & 4095), 128, run.begin());
                            fir.processRun(run.data(), 128, preparedSimdLevel());
                        }
                        keep(run[7]);
                    }));
    }

    std::printf("\n%-40s %10s\n", "per design", "ns");
    // Designs are timed over m = 262144 calls.
    const long m = 1 << 18;
    {
        BiquadCoeffs c;
        std::printf("%-40s %10.2f\n", "designBiquad (HighShelf)", nsPerCall(m, [&](long calls) {
                        for (long i = 0; i < calls; ++i)
                            designBiquad(c, HighShelf, 96000, 3000 + (i & 255), 0.7, 3.0);
                        keep(static_cast<float>(c.b0));
                    }));
        SvfCoeffs s;
        std::printf("%-40s %10.2f\n", "svfHighShelf", nsPerCall(m, [&](long calls) {
                        for (long i = 0; i < calls; ++i)
                            svfHighShelf(s, 96000, 993, 0.35, -0.01 * double(i & 1023));
                        keep(s.g);
                    }));
        std::printf("%-40s %10.2f\n", "onePoleStep (both branches)", nsPerCall(m, [&](long calls) {
                        double acc = 0.0;
                        for (long i = 0; i < calls; ++i)
                            acc += onePoleStep(1.0, 5.0 + double(i & 63)).gain;
                        keep(static_cast<float>(acc));
                    }));
    }
    return 0;
}
