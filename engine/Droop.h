#pragma once

#include "SimdLevel.h"

namespace brindlow {

// Per quality: the shaper kernel's quadrature points and the outer taps of the symmetric
// 7-tap FIR that flattens the kernel's low-pass response across the audio band.
struct DroopCorrection
{
    int quadPoints = 4;
    int qualityIndex = 0;
    double tap3 = 0.0;
    double tap2 = 0.0;
    double tap1 = 0.0;
};

// Quality 0..2 (2x, 4x, 8x); other values are held to that range. An unusable rate leaves
// `out` as it was.
void designDroopCorrection(DroopCorrection& out, double sampleRate, int quality);

// The correction FIR at the top rate, in float; delays by 3 samples, unity gain at DC.
struct DroopFir
{
    float tap3 = 0.0f;
    float tap2 = 0.0f;
    float tap1 = 0.0f;
    float centreTap = 1.0f;
    float h0 = 0.0f, h1 = 0.0f, h2 = 0.0f, h3 = 0.0f, h4 = 0.0f, h5 = 0.0f; // h0 newest

    void setTaps(const DroopCorrection& correction)
    {
        tap3 = static_cast<float>(correction.tap3);
        tap2 = static_cast<float>(correction.tap2);
        tap1 = static_cast<float>(correction.tap1);
        centreTap = 1.0f - 2.0f * tap3 - 2.0f * tap2 - 2.0f * tap1;
    }

    void clear()
    {
        h0 = h1 = h2 = h3 = h4 = h5 = 0.0f;
    }

    float process(float x)
    {
        const float y = (((h0 + h4) * tap2 + (x + h5) * tap3) + (h1 + h3) * tap1) + h2 * centreTap;
        h5 = h4;
        h4 = h3;
        h3 = h2;
        h2 = h1;
        h1 = h0;
        h0 = x;
        return y;
    }

    // `count` samples in place, with the outputs and history that many calls of process give.
    // The outputs do not feed each other, so above SimdLevel::scalar they are formed side by
    // side in SIMD lanes, each lane with process's operations in its order.
    void processRun(float* samples, int count, SimdLevel level);
};

} // namespace brindlow
