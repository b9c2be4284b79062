#include "LoudnessFilter.h"

#include "SampleRate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brindlow {

void designLoudnessFilter(LoudnessFilter& filter, double sampleRate)
{
    if (!isUsableSampleRate(sampleRate))
        return;
    const double twoPi = 2.0 * std::numbers::pi;

    {
        // High shelf with the gain fixed at +4 dB and Q 0.707 (the divisor is 1.414, not √2).
        const double a = std::pow(10.0, 0.1);
        const double w = twoPi * std::min(0.495 * sampleRate, 1680.0) / sampleRate;
        const double cs = std::cos(w);
        const double alpha = std::sin(w) / 1.414;
        const double beta = 2.0 * std::sqrt(a) * alpha;
        const double a0 = (a + 1.0) - (a - 1.0) * cs + beta;
        Biquad& s = filter.shelf;
        s.b0 = a * ((a + 1.0) + (a - 1.0) * cs + beta) / a0;
        s.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cs) / a0;
        s.b2 = a * ((a + 1.0) + (a - 1.0) * cs - beta) / a0;
        s.a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cs) / a0;
        s.a2 = ((a + 1.0) - (a - 1.0) * cs - beta) / a0;
    }
    {
        // Second-order high-pass, Q 0.5.
        const double w = twoPi * std::min(0.495 * sampleRate, 38.0) / sampleRate;
        const double cs = std::cos(w);
        const double alpha = std::sin(w);
        const double a0 = 1.0 + alpha;
        Biquad& h = filter.highPass;
        h.b0 = (1.0 + cs) * 0.5 / a0;
        h.b2 = h.b0;
        h.b1 = -(1.0 + cs) / a0;
        h.a1 = -2.0 * cs / a0;
        h.a2 = (1.0 - alpha) / a0;
    }
    designBiquad(filter.lowPass, LowPass, sampleRate, std::min(0.45 * sampleRate, 20000.0), 0.707, 0.0);
}

} // namespace brindlow
