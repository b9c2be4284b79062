#include "OutputHighPassWarmUp.h"

#include <algorithm>
#include <cmath>

namespace brindlow {

namespace {

// Samples between an instance's input and its 16 Hz high-pass: the oversampled section.
int delayBeforeHighPass(const ChannelProcessor& p)
{
    return p.latency - p.outputDelay;
}

} // namespace

int OutputHighPassWarmUp::prepare(double engineRate)
{
    pending = false;
    step = std::max(1, static_cast<int>(std::lround(engineRate / 48000.0)));
    const double rate = engineRate / step;
    chain.prepare(rate);
    length = std::max(1, static_cast<int>(std::ceil(0.05 * rate)));
    // The chain's delay before its high-pass is at most its latency at any quality.
    for (std::vector<float>& h : history)
        h.assign(static_cast<std::size_t>(length + chain.latency), 0.0f);
    return length * step;
}

void OutputHighPassWarmUp::begin(const EngineSettings& s, const DelayRing (&input)[2])
{
    settings = s;
    settings.quality = 0;
    chain.configure(settings, channelKeyOf(settings));
    // At 2x the top rate stays under 176.4 kHz, where the kernel takes 16 path pieces and 4
    // follower steps a sample (an instance at 8x and 48 kHz takes 8 and 1): half of each keeps
    // what the high-pass sees (the switch levels within 0.1 dB of the full kernel's) for about
    // half the work. The followers' times, counted in their steps, halve with them.
    for (ChannelState& ch : chain.channels)
    {
        ShaperKernelState& k = ch.kernel;
        const double scale = 2.0 / static_cast<double>(std::max(1, k.subSteps));
        k.excessAttackTime *= scale;
        k.excessReleaseTime *= scale;
        k.magnitudeAttackTime *= scale;
        k.magnitudeReleaseTime *= scale;
        k.subSteps = std::min(k.subSteps, 2);
        k.quadPoints = std::min(k.quadPoints, 8);
    }
    chain.scaleEnvelopeTimes(1.0);
    flush = delayBeforeHighPass(chain);
    for (int c = 0; c < 2; ++c)
    {
        for (int j = 0; j < length; ++j)
            history[c][static_cast<std::size_t>(j)] = input[c].back((length - j) * step - 1);
        std::fill_n(history[c].begin() + length, flush, 0.0f);
    }
    done = 0;
    pending = true;
}

void OutputHighPassWarmUp::advanceAfterBlock(int blockLength, int preRollLeft)
{
    if (!pending || blockLength < 1)
        return;
    const int blocksLeft = 1 + (preRollLeft + blockLength - 1) / blockLength;
    const int left = length + flush - done;
    advanceTo(done + (left + blocksLeft - 1) / blocksLeft);
}

void OutputHighPassWarmUp::advanceTo(int samples)
{
    const int target = std::min(length + flush, samples);
    constexpr int maxRun = ChannelProcessor::maxRun;
    const float silent[2][maxRun] = {};
    while (done < target)
    {
        const int n = std::min(maxRun, target - done);
        const float* const in[2] = {history[0].data() + done, history[1].data() + done};
        float wet[2][maxRun];
        float dryHighPassed[2][maxRun];
        chain.smoothControls(settings);
        chain.process(in, n, 0, wet, silent, dryHighPassed);
        done += n;
    }
}

void OutputHighPassWarmUp::applyTo(ChannelProcessor& target, int elapsed)
{
    if (!pending)
        return;
    advanceTo(length + flush);
    pending = false;
    // The high-pass's states follow its analog integrators, so they carry over from the chain's
    // rate to the target's.
    for (int c = 0; c < 2; ++c)
    {
        SixteenHzHighPass& to = target.channels[c].outputHighPass;
        const SixteenHzHighPass& found = chain.channels[c].outputHighPass;
        SixteenHzHighPass carried = to;
        carried.s = found.s;
        carried.ic1 = found.ic1;
        carried.ic2 = found.ic2;
        for (int i = delayBeforeHighPass(target); i < elapsed; ++i)
            carried.process(0.0f);
        to.s += carried.s;
        to.ic1 += carried.ic1;
        to.ic2 += carried.ic2;
    }
}

} // namespace brindlow
