#include "Svf.h"

#include "SampleRate.h"

#include <cmath>
#include <numbers>

namespace brindlow {

SvfCoeffs& svfLowShelf(SvfCoeffs& out, double sampleRate, double freq, double q, double gainDb)
{
    if (!isUsableSampleRate(sampleRate))
        return out;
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
    out.m2 = static_cast<float>(1.0 - a * a);
    return out;
}

} // namespace brindlow
