// Cost of one instance (ChannelProcessor, both channels) per base-rate sample at 48 kHz, for each
// quality and style: its chain with the control step every 16 samples, then with the automatic
// gain added (post-filter correction and AutoGain::processRun). Ends with an estimate of the
// stereo engine at 8x during a crossfade, where two instances run.
// Run from a Release build: build/bench/channel_bench

#include "BenchTiming.h"

#include "ChannelProcessor.h"
#include "InputMeter.h"
#include "ShaperModelStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace brindlow;
using bench::keep;
using bench::nsPerCall;

namespace {

const char* const styleNames[] = {"Tape", "Tube", "Transformer", "Triode", "Pentode"};
const char* const qualityNames[] = {"2x", "4x", "8x"};
constexpr int blockLength = 4096;

struct Setup
{
    ChannelProcessor instance;
    InputMeter meter;
    EngineSettings settings;
    std::vector<float> left, right, power;
};

// A hot programme: noise and a tone driven into the curve's knee, with tone and cuts engaged.
void start(Setup& s, int style, int quality, bool autoGain)
{
    const double fs = 48000.0;
    s.instance.prepare(fs);
    s.meter.prepare(fs);
    s.meter.reset();
    s.settings.style = style;
    s.settings.quality = quality;
    s.settings.drive = 6.0f;
    s.settings.tone = 3.0f;
    s.settings.lowcut = 60.0f;
    s.settings.highcut = 12000.0f;
    s.settings.autogain = autoGain;
    s.instance.configure(s.settings, channelKeyOf(s.settings));
    s.left = bench::noise(blockLength, 1);
    s.right = bench::noise(blockLength, 2);
    for (int i = 0; i < blockLength; ++i)
    {
        const float tone = 0.5f * std::sin(0.05f * float(i));
        s.left[std::size_t(i)] = 0.2f * s.left[std::size_t(i)] + tone;
        s.right[std::size_t(i)] = 0.2f * s.right[std::size_t(i)] + tone;
    }
    s.power.resize(blockLength);
    s.meter.process(s.left.data(), s.right.data(), blockLength, s.power.data());
}

double measure(int style, int quality, bool autoGain)
{
    Setup s;
    start(s, style, quality, autoGain);
    float wet[2][16], dryDelayed[2][16] = {}, dryHighPassed[2][16];
    const long samples = 1L << 16;
    return nsPerCall(samples, [&](long calls) {
        for (long done = 0; done < calls; done += 16)
        {
            const std::size_t at = std::size_t(done % blockLength);
            s.instance.controlStep(s.settings, s.meter.bandAnalyzer);
            const float* input[2] = {s.left.data() + at, s.right.data() + at};
            s.instance.process(input, 16, 0, wet, dryDelayed, dryHighPassed);
            if (autoGain)
            {
                s.instance.updatePostCorrection(s.meter.bandSmoothed);
                float* const w[2] = {wet[0], wet[1]};
                s.instance.autoGain.processRun(w, s.power.data() + at, s.instance.eqPower, 16, true, 0, 48000.0,
                                               s.instance.modelOffsetDb(), 0, s.instance.bandWeights,
                                               s.meter.bandSnapshot, nullptr);
            }
            keep(wet[0][15] + wet[1][7]);
        }
    }, 3);
}

} // namespace

int main()
{
    prepareShaperModels();
    std::printf("ns per base-rate sample (both channels), one instance, 48 kHz\n");
    std::printf("%-12s %-8s %12s %14s\n", "style", "quality", "chain", "+ auto gain");
    double worst8x = 0.0;
    for (int quality = 0; quality < 3; ++quality)
        for (int style = 0; style < 5; ++style)
        {
            const double chain = measure(style, quality, false);
            const double withGain = measure(style, quality, true);
            std::printf("%-12s %-8s %12.1f %14.1f\n", styleNames[style], qualityNames[quality], chain, withGain);
            if (quality == 2)
                worst8x = std::max(worst8x, withGain);
        }
    // During a crossfade both instances run; at 48 kHz one core has 20833 ns per sample.
    const double crossfade = 2.0 * worst8x;
    std::printf("\nstereo engine at 8x during a crossfade (two instances, worst style): %.0f ns per sample, "
                "%.1f %% of one core at 48 kHz\n",
                crossfade, 100.0 * crossfade * 48000.0 * 1e-9);
}
