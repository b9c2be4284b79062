#pragma once

#include "ChannelProcessor.h"
#include "EngineSettings.h"

namespace brindlow {

// The rules by which a change of the settings is smoothed by the running instance or needs a
// switch of instances. `a` is the newer record.

// Drive or punish moved by more than 0.1, or bias by more than 0.05. NaN counts as no movement.
bool driveOrBiasMoved(const EngineSettings& a, const EngineSettings& b);

// driveOrBiasMoved, or tone by more than 0.05, or either cut by more than 1 % in frequency.
bool settingsMoved(const EngineSettings& a, const EngineSettings& b);

// With Auto Gain on in both records and drive, punish or bias changed (NaN counts as changed):
// the drive target falls 16 dB or more below where the instance is, or, at an unchanged drive
// target, the bias lands 1.5 or more away from the smoothed bias. Such a jump is crossfaded, as
// the automatic gain could not follow it without a level bump.
bool autoGainForcesSwitch(const ChannelProcessor& instance, const EngineSettings& followed,
                          const EngineSettings& snapshot);

// The key of the instance's last configuration.
ChannelKey configuredKey(const ChannelProcessor& instance);

// A switch that changes only the quality: the new instance takes over the old one's smoothed
// controls, filter memories, automatic gain and the up paths of the half-band stages both
// qualities have, so only the oversampling differs. `to` is configured already.
void copyQualityState(ChannelProcessor& to, const ChannelProcessor& from);

} // namespace brindlow
