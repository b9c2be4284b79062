// Per-sample cost of the loudness pre-filter, the twenty-band analyzer and the engine's input
// meter (both channels). Prints ns per base-rate sample; run from a Release build.

#include "BenchTiming.h"

#include "BandAnalyzer.h"
#include "InputMeter.h"
#include "LoudnessFilter.h"

#include <cstdio>
#include <vector>

using namespace brindlow;
using bench::keep;
using bench::nsPerCall;

// Times the loudness pre-filter, the band analyzer, the stereo loudness pair routine and the input
// meter on fixed stereo noise at 48 kHz, and prints one ns-per-sample line for each. Each block
// builds and prepares its own object. It then hands nsPerCall a loop that feeds the 4096-sample
// noise buffers, either one sample per call or in runs of 16. The last block also turns its time
// into a share of one core.
int main()
{
    const double fs = 48000.0;
    const std::vector<float> left = bench::noise(4096, 1), right = bench::noise(4096, 2);
    // 2^21 = 2,097,152 timed samples, a multiple of 16.
    const long n = 1 << 21;

    std::printf("%-44s %10s\n", "per base-rate sample", "ns");
    {
        LoudnessFilter f;
        designLoudnessFilter(f, fs);
        std::printf("%-44s %10.2f\n", "LoudnessFilter::process (one channel)", nsPerCall(n, [&](long calls) {
                        float acc = 0.0f;
                        for (long i = 0; i < calls; ++i)
                            acc += f.process(left[i & 4095]);
                        keep(acc);
                    }));
    }
    {
        BandAnalyzer bank;
        bank.prepare(fs);
        std::printf("%-44s %10.2f\n", "BandAnalyzer::process (stereo, 20 bands)", nsPerCall(n, [&](long calls) {
                        for (long i = 0; i < calls; ++i)
                            bank.process(left[i & 4095], right[i & 4095]);
                        keep(bank.bandPowers[7]);
                    }));
    }
    {
        BandAnalyzer bank;
        bank.prepare(fs);
        std::printf("%-44s %10.2f\n", "BandAnalyzer::processRun (runs of 16)", nsPerCall(n, [&](long calls) {
                        // Stepping i by 16 from zero keeps i & 4095 at most 4080, so each run of
                        // 16 reads inside the buffers.
                        for (long i = 0; i < calls; i += 16)
                            bank.processRun(&left[i & 4095], &right[i & 4095], 16);
                        keep(bank.bandPowers[7]);
                    }));
    }
    {
        LoudnessFilter l, r;
        designLoudnessFilter(l, fs);
        designLoudnessFilter(r, fs);
        float outL[16], outR[16];
        std::printf("%-44s %10.2f\n", "processLoudnessPair (stereo, runs of 16)", nsPerCall(n, [&](long calls) {
                        for (long i = 0; i < calls; i += 16)
                            processLoudnessPair(l, r, &left[i & 4095], &right[i & 4095], outL, outR, 16,
                                                preparedSimdLevel());
                        keep(outL[3] + outR[5]);
                    }));
    }
    {
        InputMeter meter;
        meter.prepare(fs);
        meter.reset();
        float power[16];
        double ns = nsPerCall(n, [&](long calls) {
            for (long i = 0; i < calls; i += 16)
            {
                meter.updateBandSpectrum(); // one control tick per 16 samples
                meter.process(&left[i & 4095], &right[i & 4095], 16, power);
            }
            keep(power[3]);
        });
        std::printf("%-44s %10.2f\n", "InputMeter (stereo, runs of 16, with ticks)", ns);
        // The time per sample multiplied by 48000 samples per second gives the seconds of work per
        // second. For example, 20 ns gives 20e-9 x 48000 = 0.00096, which prints as 0.096%.
        std::printf("%-44s %9.3f%%\n", "  share of one core at 48 kHz", ns * fs * 1e-9 * 100.0);
    }
    return 0;
}
