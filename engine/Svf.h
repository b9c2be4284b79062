#pragma once

namespace brindlow {

// Trapezoidal state-variable filter: output = m0·input + m1·band + m2·low.
// The defaults pass the input through.
struct SvfCoeffs
{
    float g = 0.0f;  // pre-warped integrator gain
    float k = 1.0f;  // damping, 1/Q
    float m0 = 1.0f;
    float m1 = 0.0f;
    float m2 = 0.0f;
};

struct SvfState
{
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;
};

// The recursion factors derived from g and k; kept beside fixed coefficients, or formed per
// sample where g and k are interpolated.
struct SvfFactors
{
    float a1 = 1.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
};

inline SvfFactors svfFactors(float g, float k)
{
    SvfFactors f;
    f.a1 = 1.0f / ((g + k) * g + 1.0f);
    f.a2 = f.a1 * g;
    f.a3 = f.a2 * g;
    return f;
}

// One sample, in float throughout.
inline float svfStep(SvfState& s, const SvfFactors& f, const SvfCoeffs& c, float x)
{
    const float d = x - s.ic2eq;
    const float band = f.a1 * s.ic1eq + f.a2 * d;
    const float low = s.ic2eq + f.a2 * s.ic1eq + f.a3 * d;
    s.ic1eq = 2.0f * band - s.ic1eq;
    s.ic2eq = 2.0f * low - s.ic2eq;
    return c.m0 * x + c.m1 * band + c.m2 * low;
}

// Shelving designs; at 0 dB both are the exact identity. The frequency is not clamped: callers
// keep it below half the rate. An unusable rate leaves `out` as it was.
SvfCoeffs& svfLowShelf(SvfCoeffs& out, double sampleRate, double freq, double q, double gainDb);
SvfCoeffs& svfHighShelf(SvfCoeffs& out, double sampleRate, double freq, double q, double gainDb);

// Exact power response of a section at f (below half the rate fs).
float svfPowerResponse(const SvfCoeffs& c, double f, double fs);

} // namespace brindlow
