/*
 * Designs normalised second-order sections and reads back their power response. designBiquad
 * builds the raw b and a terms of the chosen shape from shared values (amplitude, angle, alpha)
 * and divides them all by a0, so that Biquad::process needs no division. biquadPowerResponse
 * evaluates |H|² from those normalised coefficients for analysis. Filter states are never touched.
 */
#include "Biquad.h"

#include "SampleRate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brindlow {

void designBiquad(BiquadCoeffs& out, int type, double sampleRate, double freq, double q, double gainDb)
{
    // An unusable rate returns before any write, so `out` keeps the coefficients it already had.
    if (!isUsableSampleRate(sampleRate))
        return;

    // a is 10^(gainDb/40), the square root of the amplitude gain: 6 dB gives a ≈ 1.41, a² ≈ 2.
    const double a = std::pow(10.0, gainDb / 40.0);
    // The ceiling keeps w below π, so sin w and alpha stay positive. At 48 kHz it is 23760 Hz.
    if (freq > 0.495 * sampleRate)
        freq = 0.495 * sampleRate;
    else if (freq < 1.0)
        freq = 1.0;

    const double w = 2.0 * std::numbers::pi * freq / sampleRate;
    const double c = std::cos(w);
    const double s = std::sin(w);
    const double alpha = s / (2.0 * std::max(0.001, q)); // max() sends a NaN Q to 0.001
    // The shelf forms use 2·√a·alpha in place of alpha.
    const double shelfAlpha = 2.0 * std::sqrt(a) * alpha;

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
    switch (type)
    {
    case LowPass:
        b0 = (1.0 - c) / 2.0;
        b1 = 1.0 - c;
        b2 = (1.0 - c) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
        break;
    case HighPass:
        b0 = (1.0 + c) / 2.0;
        b1 = -(1.0 + c);
        b2 = (1.0 + c) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
        break;
    case BandPass:
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
        break;
    case Peak:
        b0 = 1.0 + alpha * a;
        b1 = -2.0 * c;
        b2 = 1.0 - alpha * a;
        a0 = 1.0 + alpha / a;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha / a;
        break;
    case LowShelf:
        b0 = a * ((a + 1.0) - (a - 1.0) * c + shelfAlpha);
        b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c);
        b2 = a * ((a + 1.0) - (a - 1.0) * c - shelfAlpha);
        a0 = (a + 1.0) + (a - 1.0) * c + shelfAlpha;
        a1 = -2.0 * ((a - 1.0) + (a + 1.0) * c);
        a2 = (a + 1.0) + (a - 1.0) * c - shelfAlpha;
        break;
    case HighShelf:
        b0 = a * ((a + 1.0) + (a - 1.0) * c + shelfAlpha);
        b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c);
        b2 = a * ((a + 1.0) + (a - 1.0) * c - shelfAlpha);
        a0 = (a + 1.0) - (a - 1.0) * c + shelfAlpha;
        a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c);
        a2 = (a + 1.0) - (a - 1.0) * c - shelfAlpha;
        break;
    case AllPass:
        b0 = 1.0 - alpha;
        b1 = -2.0 * c;
        b2 = 1.0 + alpha;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
        break;
    case Notch:
        b0 = 1.0;
        b1 = -2.0 * c;
        b2 = 1.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
        break;
    default:
        break;
    }

    // Dividing by a0 leaves the implicit leading feedback term at 1, which is the form
    // BiquadCoeffs stores and Biquad::process expects.
    out.b0 = b0 / a0;
    out.b1 = b1 / a0;
    out.b2 = b2 / a0;
    out.a1 = a1 / a0;
    out.a2 = a2 / a0;
}

double biquadPowerResponse(const BiquadCoeffs& c, double freq, double sampleRate)
{
    // H(z) at z = e^{jw}, with z^-1 = cos w - j sin w.
    const double w = 2.0 * std::numbers::pi * freq / sampleRate;
    const double c1 = std::cos(w), s1 = std::sin(w);
    const double c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    const double numRe = c.b0 + c.b1 * c1 + c.b2 * c2;
    const double numIm = -(c.b1 * s1 + c.b2 * s2);
    const double denRe = 1.0 + c.a1 * c1 + c.a2 * c2;
    const double denIm = -(c.a1 * s1 + c.a2 * s2);
    // The floor keeps a denominator that reaches zero (a pole on the unit circle at freq) from
    // dividing by zero.
    return (numRe * numRe + numIm * numIm) / std::max(denRe * denRe + denIm * denIm, 1e-300);
}

} // namespace brindlow
