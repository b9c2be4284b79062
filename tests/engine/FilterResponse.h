#pragma once

// Test helper: analytic frequency responses of the engine's filter records.

#include "Biquad.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace brindlow::test {

inline std::complex<double> biquadResponse(const BiquadCoeffs& c, double freq, double sampleRate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * freq / sampleRate);
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
}

inline double biquadDb(const BiquadCoeffs& c, double freq, double sampleRate)
{
    return 20.0 * std::log10(std::abs(biquadResponse(c, freq, sampleRate)));
}

// The analog prototypes (ω0 = 1) whose pre-warped bilinear transforms designBiquad designs.
inline std::complex<double> cookbookPrototype(int type, std::complex<double> s, double q, double gainDb)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const std::complex<double> den = s * s + s / q + 1.0;
    switch (type)
    {
    case LowPass: return 1.0 / den;
    case HighPass: return s * s / den;
    case BandPass: return (s / q) / den;
    case Peak: return (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0);
    case LowShelf:
        return a * (s * s + s * (std::sqrt(a) / q) + a) / (a * s * s + s * (std::sqrt(a) / q) + 1.0);
    case HighShelf:
        return a * (a * s * s + s * (std::sqrt(a) / q) + 1.0) / (s * s + s * (std::sqrt(a) / q) + a);
    case AllPass: return (s * s - s / q + 1.0) / den;
    case Notch: return (s * s + 1.0) / den;
    default: return 1.0;
    }
}

// The prototype of a design at f0, seen at freq through the bilinear map pre-warped at f0.
inline std::complex<double> prewarpedPrototype(int type, double f0, double q, double gainDb, double freq, double sampleRate)
{
    const double s = std::tan(std::numbers::pi * freq / sampleRate) / std::tan(std::numbers::pi * f0 / sampleRate);
    return cookbookPrototype(type, {0.0, s}, q, gainDb);
}

} // namespace brindlow::test
