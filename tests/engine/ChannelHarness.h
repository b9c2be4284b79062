#pragma once

// Test and benchmark helper: one instance driven the way the engine object drives its active
// instance. The 16-sample control grid runs on across calls; at each grid point the band spectrum
// is updated and the instance takes its control step; each run passes the dry delay and input
// meter, the instance's chain and its automatic gain (at mix 1 and 0 dB output).

#include "ChannelProcessor.h"
#include "DelayRing.h"
#include "InputMeter.h"
#include "ShaperModelStore.h"

#include <algorithm>

namespace brindlow::test {

struct ChannelHarness
{
    static constexpr int maxRun = ChannelProcessor::maxRun;

    double sampleRate = 48000.0;
    int latency = 0;
    ChannelProcessor instance;
    InputMeter meter;
    DelayRing dryDelay[2];
    EngineSettings settings;
    int phase = 0;
    float lastRamp = 0.0f; // the automatic gain's on/off ramp at the last sample

    void prepare(double fs)
    {
        prepareShaperModels();
        sampleRate = fs;
        latency = instance.prepare(fs);
        meter.prepare(fs);
        meter.reset();
        for (DelayRing& ring : dryDelay)
            ring.allocate(latency + 12);
        phase = 0;
    }

    // Configures the instance for the settings, as the engine's first process call does.
    void start(const EngineSettings& s)
    {
        settings = s;
        instance.configure(s, channelKeyOf(s));
        instance.autoGain.onOffRamp.setValue(s.autogain ? 1.0 : 0.0);
    }

    // Processes in place. dryLeft/dryRight, when given, receive the instance's high-passed copy of
    // the latency-delayed dry input.
    void process(float* left, float* right, int n, float* dryLeft = nullptr, float* dryRight = nullptr)
    {
        for (int done = 0; done < n;)
        {
            if (phase == 0)
            {
                meter.updateBandSpectrum();
                instance.controlStep(settings, meter.bandAnalyzer);
            }
            const int c = std::min(16 - phase, n - done);
            run(left + done, right + done, c, dryLeft ? dryLeft + done : nullptr, dryRight ? dryRight + done : nullptr);
            phase = (phase + c) & 15;
            done += c;
        }
    }

private:
    void run(float* left, float* right, int c, float* dryLeft, float* dryRight)
    {
        float dryDelayed[2][maxRun];
        for (int i = 0; i < c; ++i)
        {
            dryDelayed[0][i] = dryDelay[0].process(left[i], latency);
            dryDelayed[1][i] = dryDelay[1].process(right[i], latency);
        }
        float inputPower[maxRun];
        meter.process(left, right, c, inputPower);

        const float* input[2] = {left, right};
        float wet[2][maxRun];
        float dryHighPassed[2][maxRun];
        instance.process(input, c, phase, wet, dryDelayed, dryHighPassed);
        if (phase == 0)
            instance.updatePostCorrection(meter.bandSmoothed);
        float* const wetChannels[2] = {wet[0], wet[1]};
        float ramp[maxRun];
        instance.autoGain.processRun(wetChannels, inputPower, instance.eqPower, c, settings.autogain, 0, sampleRate,
                                     instance.modelOffsetDb(), phase, instance.bandWeights, meter.bandSnapshot, ramp);
        lastRamp = ramp[c - 1];
        std::copy_n(wet[0], c, left);
        std::copy_n(wet[1], c, right);
        if (dryLeft)
            std::copy_n(dryHighPassed[0], c, dryLeft);
        if (dryRight)
            std::copy_n(dryHighPassed[1], c, dryRight);
    }
};

} // namespace brindlow::test
