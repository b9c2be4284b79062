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
            controlTick();
            const int c = std::min(16 - phase, n - done);
            Run r;
            begin(r, left + done, right + done, c);
            instance.process(r.input, c, phase, r.wet, r.dryDelayed, r.dryHighPassed);
            end(r, dryLeft ? dryLeft + done : nullptr, dryRight ? dryRight + done : nullptr);
            done += c;
        }
    }

    // Two harnesses started at the same phase, each over its own copy of the same input, with
    // their chains run together as the engine runs its two instances through a switch
    // (ChannelProcessor::processPair). dry[0..1] and dry[2..3], where given, as process's.
    static void processPair(ChannelHarness& a, ChannelHarness& b, float* leftA, float* rightA, float* leftB,
                            float* rightB, int n, float* const dry[4])
    {
        for (int done = 0; done < n;)
        {
            a.controlTick();
            b.controlTick();
            const int c = std::min(16 - a.phase, n - done);
            Run ra, rb;
            a.begin(ra, leftA + done, rightA + done, c);
            b.begin(rb, leftB + done, rightB + done, c);
            ChannelProcessor::processPair(a.instance, b.instance, ra.input, c, a.phase, ra.dryDelayed, ra.wet,
                                          ra.dryHighPassed, rb.wet, rb.dryHighPassed);
            const auto at = [&](int k) { return dry[k] ? dry[k] + done : nullptr; };
            a.end(ra, at(0), at(1));
            b.end(rb, at(2), at(3));
            done += c;
        }
    }

private:
    struct Run
    {
        float* left;
        float* right;
        int c;
        const float* input[2];
        float dryDelayed[2][maxRun];
        float inputPower[maxRun];
        float wet[2][maxRun];
        float dryHighPassed[2][maxRun];
    };

    void controlTick()
    {
        if (phase == 0)
        {
            meter.updateBandSpectrum();
            instance.controlStep(settings, meter.bandAnalyzer);
        }
    }

    void begin(Run& r, float* left, float* right, int c)
    {
        r.left = left;
        r.right = right;
        r.c = c;
        r.input[0] = left;
        r.input[1] = right;
        for (int i = 0; i < c; ++i)
        {
            r.dryDelayed[0][i] = dryDelay[0].process(left[i], latency);
            r.dryDelayed[1][i] = dryDelay[1].process(right[i], latency);
        }
        meter.process(left, right, c, r.inputPower);
    }

    void end(Run& r, float* dryLeft, float* dryRight)
    {
        const int c = r.c;
        if (phase == 0)
            instance.updatePostCorrection(meter.bandSmoothed);
        float* const wetChannels[2] = {r.wet[0], r.wet[1]};
        float ramp[maxRun];
        instance.autoGain.processRun(wetChannels, r.inputPower, instance.eqPower, c, settings.autogain, 0, sampleRate,
                                     instance.modelOffsetDb(), phase, instance.bandWeights, meter.bandSnapshot, ramp);
        lastRamp = ramp[c - 1];
        std::copy_n(r.wet[0], c, r.left);
        std::copy_n(r.wet[1], c, r.right);
        if (dryLeft)
            std::copy_n(r.dryHighPassed[0], c, dryLeft);
        if (dryRight)
            std::copy_n(r.dryHighPassed[1], c, dryRight);
        phase = (phase + c) & 15;
    }
};

} // namespace brindlow::test
