#pragma once

#include <array>
#include <cstdint>

namespace brindlow
{
// The once-per-block parameter snapshot: the engine's only view of the parameters.
struct EngineSettings
{
    int32_t style = 0;        // 0 Tape, 1 Tube, 2 Transformer, 3 Triode, 4 Pentode
    float drive = 0.0f;       // 0..10
    float punish = 0.0f;      // 0..10
    float lowcut = 20.0f;     // Hz, 20..1000
    bool thump = false;
    float tone = 0.0f;        // -12..12
    float highcut = 20000.0f; // Hz, 1000..20000
    bool steep = false;
    float bias = 0.0f;        // -1..1
    bool autogain = false;
    float mix = 1.0f;         // 0..1
    float output = 0.0f;      // dB, -24..24
    int32_t quality = 1;      // 0 2x, 1 4x, 2 8x
    int32_t generation = 0;   // applySerial + presetSerial when the snapshot was taken
};

// The thirteen parameters of the snapshot, in host order.
enum SettingIndex
{
    styleSetting, driveSetting, punishSetting, biasSetting, lowcutSetting, thumpSetting, toneSetting,
    highcutSetting, steepSetting, autogainSetting, qualitySetting, mixSetting, outputSetting, settingCount
};

using SettingValues = std::array<float, settingCount>;

// Fills the parameter fields of s from the parameters' raw (denormalised) values: choices
// truncated to an index, toggles on above 0.5, the rest as they are. Choice indices are held to
// their tables and a value that is not a finite number takes its default, so no host value can
// index past a table or feed NaN to the engine.
void readSettingValues (const SettingValues& raw, const SettingValues& defaults, EngineSettings& s);
} // namespace brindlow
