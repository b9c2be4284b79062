#pragma once

#include <cstdint>

namespace brindlow
{
// The once-per-block parameter snapshot: the engine's only view of the parameters.
struct EngineSettings
{
    int32_t style = 0;       // 0 Tape, 1 Tube, 2 Transformer, 3 Triode, 4 Pentode
    float drive = 0.0f;      // 0..10
    float punish = 0.0f;     // 0..10
    float lowcut = 20.0f;    // Hz, 20..1000
    bool thump = false;
    float tone = 0.0f;       // -12..12
    float highcut = 20000.0f; // Hz, 1000..20000
    bool steep = false;
    float bias = 0.0f;       // -1..1
    bool autogain = false;
    float mix = 1.0f;        // 0..1
    float output = 0.0f;     // dB, -24..24
    int32_t quality = 1;     // 0 2x, 1 4x, 2 8x
    int32_t generation = 0;  // applySerial + presetSerial when the snapshot was taken
};
} // namespace brindlow
