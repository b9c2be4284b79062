#pragma once

#include "Svf.h"

namespace brindlow {

// The oversampled high cuts, float throughout. "Steep": a one-pole and two state-variable
// low-passes, together a fifth-order Butterworth. Otherwise a first-order low-pass whose
// magnitude matches the analog one at DC, at its cutoff and at the Nyquist frequency.

struct SteepSection
{
    float a1 = 1.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    SvfState state;
    float sampleRate = 48000.0f;

    // The low-pass output of one state-variable step.
    float process(float x)
    {
        const float d = x - state.ic2eq;
        const float band = a1 * state.ic1eq + a2 * d;
        const float low = state.ic2eq + a2 * state.ic1eq + a3 * d;
        state.ic1eq = 2.0f * band - state.ic1eq;
        state.ic2eq = 2.0f * low - state.ic2eq;
        return low;
    }
};

struct SteepOnePole
{
    float G = 0.0f;
    float state = 0.0f;
    float sampleRate = 48000.0f;

    float process(float x)
    {
        const float t = (x - state) * G;
        const float y = t + state;
        state = y + t;
        return y;
    }
};

// Designs the three sections at their own sampleRate for a cutoff (Hz); states are untouched.
void designSteepHighCut(SteepOnePole& onePole, SteepSection& section1, SteepSection& section2, float cutoff);

inline float steepHighCut(SteepOnePole& onePole, SteepSection& section1, SteepSection& section2, float x)
{
    return section2.process(section1.process(onePole.process(x)));
}

struct GentleHighCut
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;

    // Coefficients for a "highcut" value at the oversampled rate: the cutoff sits 1.24 times
    // above it, held below 0.49 of the rate. States are untouched.
    void design(double sampleRate, float highCut);

    void clear()
    {
        x1 = 0.0f;
        x2 = 0.0f;
        y1 = 0.0f;
    }

    float process(float x)
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1;
        x2 = x1;
        x1 = x;
        y1 = y;
        return y;
    }
};

} // namespace brindlow
