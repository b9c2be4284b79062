/*
 * Designs low- and high-shelf coefficients for the trapezoidal state-variable filter in Svf.h and
 * evaluates a section's exact power response. A caller designs with the shelf functions, runs
 * samples through svfStep, and checks magnitudes with svfPowerResponse.
 */
#include "Svf.h"

#include "SampleRate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brindlow {

SvfCoeffs& svfLowShelf(SvfCoeffs& out, double sampleRate, double freq, double q, double gainDb)
{
    if (!isUsableSampleRate(sampleRate))
        return out;
    // a is the square root of the shelf's amplitude gain: 6 dB gives a ≈ 1.41 and a² ≈ 2, so the
    // low shelf's DC output m0 + m2 = a² doubles the level.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double invQ = 1.0 / q;
    out.g = static_cast<float>(std::tan(std::numbers::pi * freq / sampleRate) / std::sqrt(a));
    out.k = static_cast<float>(invQ);
    out.m0 = 1.0f;
    out.m1 = static_cast<float>(a - 1.0) * static_cast<float>(invQ);
    out.m2 = static_cast<float>(a * a - 1.0);
    return out;
}

SvfCoeffs& svfHighShelf(SvfCoeffs& out, double sampleRate, double freq, double q, double gainDb)
{
    if (!isUsableSampleRate(sampleRate))
        return out;
    const double a = std::pow(10.0, gainDb / 40.0);
    const double invQ = 1.0 / q;
    out.g = static_cast<float>(std::tan(std::numbers::pi * freq / sampleRate) * std::sqrt(a));
    out.k = static_cast<float>(invQ);
    out.m0 = static_cast<float>(a * a);
    out.m1 = static_cast<float>((1.0 - a) * a) * static_cast<float>(invQ);
    // At DC the high shelf gives m0 + m2 = 1, and far above the corner only m0 = a² remains.
    out.m2 = static_cast<float>(1.0 - a * a);
    return out;
}

float svfPowerResponse(const SvfCoeffs& c, double f, double fs)
{
    // omega is the frequency relative to the design's pre-warped corner; g is floored at 1e-9 so
    // the default g = 0 does not divide by zero.
    const double omega = std::tan(std::numbers::pi * f / fs) / std::max(static_cast<double>(c.g), 1e-9);
    const double o2 = 1.0 - omega * omega;
    const double m0 = c.m0, m1 = c.m1, m2 = c.m2, k = c.k;
    const double re = m0 * o2 + m2;
    const double im = (m1 + m0 * k) * omega;
    const double den = std::max(o2 * o2 + (k * omega) * (k * omega), 1e-30);
    return static_cast<float>((re * re + im * im) / den);
}

} // namespace brindlow
