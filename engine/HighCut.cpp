/*
 * Computes coefficients for the two high-cut variants: the steep cascade of a one-pole and two
 * state-variable sections, and the gentle first-order filter. Each design writes only coefficients
 * and leaves the filter states as they are.
 */
#include "HighCut.h"

#include "SampleRate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brindlow {
namespace {

constexpr float floatPi = 3.1415927f;

void designSection(SteepSection& s, float cutoff, float damping)
{
    const float sr = s.sampleRate;
    // The cutoff is held to 5 Hz up to 0.497 of the rate, so tan's argument stays below π/2; g is
    // the prewarped bilinear gain.
    const float g = std::tan(std::min(std::max(cutoff, 5.0f), 0.497f * sr) * floatPi / sr);
    // This is the damping, limited to at most 20.
    const float k = 1.0f / std::max(1.0f / damping, 0.05f);
    s.a1 = 1.0f / ((g + k) * g + 1.0f);
    s.a2 = s.a1 * g;
    s.a3 = s.a2 * g;
}

} // namespace

void designSteepHighCut(SteepOnePole& onePole, SteepSection& section1, SteepSection& section2, float cutoff)
{
    const float sr = onePole.sampleRate;
    const float g1 = std::tan(std::min(std::max(cutoff, 1.0f), 0.49f * sr) * floatPi / sr);
    onePole.G = g1 / (g1 + 1.0f);
    // Damping 2·cos(π/5) and 2·cos(2π/5): the pole pairs of a fifth-order Butterworth.
    designSection(section1, cutoff, 2.0f * std::cos(floatPi / 5.0f));
    designSection(section2, cutoff, 2.0f * std::cos(2.0f * floatPi / 5.0f));
}

void GentleHighCut::design(double sampleRate, float highCut)
{
    if (!isUsableSampleRate(sampleRate))
        return;
    const double pi = std::numbers::pi;
    const double fs = sampleRate;
    const double wanted = 1.24 * highCut;
    // For example, highCut 10000 at 96000 Hz gives d = 12400; d never drops below 1 Hz or rises
    // above 0.49 of the rate.
    const double d = wanted > 0.49 * fs ? 0.49 * fs : std::max(wanted, 1.0);
    const double p = std::exp(-2.0 * pi * d / fs);
    const double plusSq = (1.0 + p) * (1.0 + p);
    const double a0 = (1.0 - p) * (1.0 - p);
    const double sn = std::sin(pi * d / fs);
    const double s = sn * sn;
    const double c0 = 1.0 - s;
    const double ratio = 0.5 * fs / d;
    const double a1Sq = plusSq / (ratio * ratio + 1.0);
    const double a2Sq = 0.5 * (s * plusSq + c0 * a0);
    const double k = (a2Sq - c0 * a0 - s * a1Sq) / (4.0 * c0 * s);
    const double l = std::sqrt(a0);
    const double m = std::sqrt(a1Sq);
    const double n = (m + l) * 0.5;
    const double pp = std::sqrt(std::max(n * n + k, 0.0));
    const double c = (pp + n) * 0.5;
    b0 = static_cast<float>(c);
    b1 = static_cast<float>((l - m) * 0.5);
    b2 = static_cast<float>(-k / (4.0 * c));
    // The pole sits at p, so process adds p·y1.
    a1 = static_cast<float>(-p);
}

} // namespace brindlow
