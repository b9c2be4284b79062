/*
 * Turns the host's raw parameter array into the engine's settings snapshot, using the default for
 * any non-finite value and clamping choice indices into range; generation is left untouched.
 */
#include "EngineSettings.h"

#include <algorithm>
#include <cmath>

namespace brindlow
{
void readSettingValues (const SettingValues& raw, const SettingValues& defaults, EngineSettings& s)
{
    const auto number = [&] (SettingIndex i) { return std::isfinite (raw[i]) ? raw[i] : defaults[i]; };
    const auto index = [&] (SettingIndex i, int count)
    {
        const float v = number (i);
        // Negative values give 0, and the 1e6 cap keeps the int cast in range; e.g. 7.9 with count
        // 5 truncates to 7, then clamps to 4.
        return v >= 0.0f ? std::min (count - 1, static_cast<int> (std::min (v, 1.0e6f))) : 0;
    };
    const auto on = [&] (SettingIndex i) { return number (i) > 0.5f; };

    s.style = index (styleSetting, 5);
    s.drive = number (driveSetting);
    s.punish = number (punishSetting);
    s.bias = number (biasSetting);
    s.lowcut = number (lowcutSetting);
    s.thump = on (thumpSetting);
    s.tone = number (toneSetting);
    s.highcut = number (highcutSetting);
    s.steep = on (steepSetting);
    s.autogain = on (autogainSetting);
    s.quality = index (qualitySetting, 3);
    s.mix = number (mixSetting);
    s.output = number (outputSetting);
}
} // namespace brindlow
