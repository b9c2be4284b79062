#pragma once

// Test helper: analytic responses of the channel chain's own filter records, and the measured
// response of an impulse response at single frequencies.

#include "HighCut.h"
#include "Svf.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace brindlow::test {

using Complex = std::complex<double>;

// The trapezoidal integrator's frequency variable seen through a section of gain g.
inline Complex trapezoidalS(double g, double freq, double sampleRate)
{
    return {0.0, std::tan(std::numbers::pi * freq / sampleRate) / g};
}

// m0 + m1·band + m2·low of a state-variable section.
inline Complex svfResponse(const SvfCoeffs& c, double freq, double sampleRate)
{
    const Complex s = trapezoidalS(c.g, freq, sampleRate);
    const Complex den = s * s + double(c.k) * s + 1.0;
    return double(c.m0) + double(c.m1) * s / den + double(c.m2) / den;
}

// The one-pole and state-variable 16 Hz high-pass: s/(s + 1) · s²/(s² + s + 1).
inline Complex sixteenHzResponse(double freq, double sampleRate)
{
    const Complex s = trapezoidalS(std::tan(16.0 * std::numbers::pi / sampleRate), freq, sampleRate);
    return s / (s + 1.0) * (s * s) / (s * s + s + 1.0);
}

inline Complex steepResponse(const SteepOnePole& p, const SteepSection& s1, const SteepSection& s2, double freq)
{
    // g from the stored factors: a2/a1 = g.
    const Complex s0 = trapezoidalS(p.G / (1.0 - p.G), freq, p.sampleRate);
    Complex h = 1.0 / (s0 + 1.0);
    for (const SteepSection* s : {&s1, &s2})
    {
        const double g = double(s->a2) / double(s->a1);
        const double k = ((1.0 / double(s->a1) - 1.0) / g - g);
        const Complex z = trapezoidalS(g, freq, s->sampleRate);
        h *= 1.0 / (z * z + k * z + 1.0);
    }
    return h;
}

inline Complex gentleResponse(const GentleHighCut& c, double freq, double sampleRate)
{
    const Complex z1 = std::polar(1.0, -2.0 * std::numbers::pi * freq / sampleRate);
    return (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z1 * z1) / (1.0 + double(c.a1) * z1);
}

// |DFT| of a response at one frequency.
inline double measuredMagnitude(const std::vector<double>& h, double freq, double sampleRate)
{
    Complex sum = 0.0;
    const double w = -2.0 * std::numbers::pi * freq / sampleRate;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar(1.0, w * double(n));
    return std::abs(sum);
}

inline double db(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

} // namespace brindlow::test
