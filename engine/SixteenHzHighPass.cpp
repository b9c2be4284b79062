/*
 * Prewarps 16 Hz with tan(pi·16/fs) to get the section gains. An unusable rate keeps the old
 * coefficients, but the states are still cleared.
 */
#include "SixteenHzHighPass.h"

#include "SampleRate.h"

#include <cmath>
#include <numbers>

namespace brindlow {

void SixteenHzHighPass::design(double sampleRate)
{
    if (isUsableSampleRate(sampleRate))
    {
        const double g = std::tan(16.0 * std::numbers::pi / sampleRate);
        G = g / (g + 1.0);
        a1 = 1.0 / ((g + 1.0) * g + 1.0);
        a2 = a1 * g;
        a3 = a2 * g;
    }
    clear();
}

} // namespace brindlow
