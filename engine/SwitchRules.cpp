/*
 * Decides whether a settings change can be left to the running channel instance's smoothing or
 * needs a crossfaded switch to another instance, and hands state over on a quality-only switch.
 * The movement tests compare two settings records alone. autoGainForcesSwitch also reads the
 * instance's smoothed drive and bias. copyQualityState fills an already configured instance from
 * the old one.
 */
#include "SwitchRules.h"

#include "Levels.h"

#include <algorithm>
#include <cmath>

namespace brindlow {

bool driveOrBiasMoved(const EngineSettings& a, const EngineSettings& b)
{
    return std::fabs(a.drive - b.drive) > 0.1f || std::fabs(a.punish - b.punish) > 0.1f
           || std::fabs(a.bias - b.bias) > 0.05f;
}

bool settingsMoved(const EngineSettings& a, const EngineSettings& b)
{
    // Cuts compare by log ratio, so 0.01 is about 1 %: 100 Hz to 101.1 Hz counts. Values below 20
    // Hz (low cut) and 1000 Hz (high cut) are raised to those floors, so a low cut moving from 5
    // to 10 Hz is no movement, and the log never sees zero.
    return driveOrBiasMoved(a, b) || std::fabs(a.tone - b.tone) > 0.05f
           || std::fabs(std::log(std::max(a.lowcut, 20.0f) / std::max(b.lowcut, 20.0f))) > 0.01f
           || std::fabs(std::log(std::max(a.highcut, 1000.0f) / std::max(b.highcut, 1000.0f))) > 0.01f;
}

bool autoGainForcesSwitch(const ChannelProcessor& instance, const EngineSettings& followed,
                          const EngineSettings& snapshot)
{
    const EngineSettings& a = snapshot;
    const EngineSettings& b = followed;
    if (!a.autogain || !b.autogain)
        return false;
    // Exact comparison: any change, even one driveOrBiasMoved would ignore, goes on to the level
    // tests.
    if (a.drive == b.drive && a.punish == b.punish && a.bias == b.bias)
        return false;
    const float target = instance.driveDb(a);
    const float smoothed = static_cast<float>(instance.driveSmoother.stage2);
    // The larger of the smoothed and target drive is where the instance is: at 20 dB with a new
    // target of 3 dB the gap is 17, so a switch is forced.
    if (std::max(smoothed, instance.driveTarget) - target >= 16.0f)
        return true;
    return target == instance.driveTarget
           && std::fabs(a.bias - static_cast<float>(instance.biasSmoother.stage2)) >= 1.5f;
}

ChannelKey configuredKey(const ChannelProcessor& p)
{
    ChannelKey key;
    key.style = p.style;
    key.quality = p.quality;
    key.thump = p.thump;
    key.steep = p.steep;
    key.lowCutOn = p.lowCutOn;
    key.highCutOn = p.highCutOn;
    return key;
}

void copyQualityState(ChannelProcessor& to, const ChannelProcessor& from)
{
    to.driveSmoother = from.driveSmoother;
    to.biasSmoother = from.biasSmoother;
    to.lowCutSmoother = from.lowCutSmoother;
    to.highCutSmoother = from.highCutSmoother;
    to.toneSmoother = from.toneSmoother;
    to.driveTarget = from.driveTarget;
    to.slowDrive = from.slowDrive;

    // The designs the old instance's last control step made, at the new quality.
    const FilterControls controls{std::exp(static_cast<float>(to.lowCutSmoother.stage2)),
                                  std::exp(static_cast<float>(to.highCutSmoother.stage2)),
                                  static_cast<float>(to.toneSmoother.stage2),
                                  static_cast<float>(to.biasSmoother.stage2)};
    to.updateControls(controls, decibelGain(static_cast<float>(to.driveSmoother.stage2)));

    to.autoGain.cloneFrom(from.autoGain);

    for (int c = 0; c < 2; ++c)
    {
        ChannelState& t = to.channels[c];
        const ChannelState& f = from.channels[c];
        t.inputHighPass = f.inputHighPass;
        t.outputHighPass = f.outputHighPass;
        t.dryInputHighPass = f.dryInputHighPass;
        t.dryOutputHighPass = f.dryOutputHighPass;
        t.meterKWeighting = f.meterKWeighting;
        t.lowCutState = f.lowCutState;
        t.meterLowCutState = f.meterLowCutState;
        t.meterToneLowShelfState = f.meterToneLowShelfState;
        t.meterToneHighShelfState = f.meterToneHighShelfState;
        t.meterHighCutState = f.meterHighCutState;

        // Stage k is the same filter at every quality; the down paths start from zero.
        const auto& fromStages = from.oversamplers[std::clamp(from.quality, 0, 2)][c].stages;
        auto& toStages = to.oversamplers[std::clamp(to.quality, 0, 2)][c].stages;
        // Only stage indices that both instances have are copied: with three old stages and two
        // new ones, stages 0 and 1 are copied.
        const std::size_t shared = std::min(fromStages.size(), toStages.size());
        for (std::size_t k = 0; k < shared; ++k)
        {
            const HalfbandStage& src = fromStages[k];
            HalfbandStage& dst = toStages[k];
            // Stages whose buffer sizes differ are skipped, so std::copy never writes past dst's
            // buffers.
            if (src.upHistory.size() != dst.upHistory.size() || src.upDelay.size() != dst.upDelay.size())
                continue;
            std::copy(src.upHistory.begin(), src.upHistory.end(), dst.upHistory.begin());
            std::copy(src.upDelay.begin(), src.upDelay.end(), dst.upDelay.begin());
            dst.upStart = src.upStart;
        }
    }
}

} // namespace brindlow
