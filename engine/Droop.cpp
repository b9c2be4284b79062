#include "Droop.h"

#include "KernelResponse.h"
#include "SampleRate.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace brindlow {
namespace {

struct Taps
{
    double tap3, tap2, tap1;
};

// Makes C·H = 1 + O(ω⁸) by matching the response's even moments.
Taps matchMoments(const double* h)
{
    double m2 = 0.0, m4 = 0.0, m6 = 0.0;
    for (int j = 0; j < 13; ++j)
    {
        const double d = j - 6;
        m2 += h[j] * (d * d);
        m4 += h[j] * (d * d * d * d);
        m6 += h[j] * (d * d * d * d * d * d);
    }
    const double a = m2 / 2.0;
    const double b = m2 * m2 / 4.0 - m4 / 24.0;
    Taps t;
    t.tap3 = -(m6 / 720.0 + m2 * m2 * m2 / 8.0 - m2 * m4 / 24.0) - b / 6.0 - a / 90.0;
    t.tap2 = a / 12.0 + b - 6.0 * t.tap3;
    t.tap1 = -a - 9.0 * t.tap3 - 4.0 * t.tap2;
    return t;
}

// Least squares of C·H − 1 over 256 points of the band (0, u].
Taps fitBand(const double* h, double u)
{
    double m[3][4] = {}; // rows D, E, F; the fourth column is the right side
    for (int i = 1; i <= 256; ++i)
    {
        const double w = u * i * 0.00390625;
        double response = 0.0;
        for (int j = 0; j < 13; ++j)
            response += std::cos((j - 6) * w) * h[j];
        const double basis[3] = {2.0 * (std::cos(3.0 * w) - 1.0) * response,
                                 2.0 * (std::cos(2.0 * w) - 1.0) * response,
                                 2.0 * (std::cos(w) - 1.0) * response};
        const double r = 1.0 - response;
        for (int row = 0; row < 3; ++row)
        {
            for (int col = 0; col < 3; ++col)
                m[row][col] += basis[row] * basis[col];
            m[row][3] += r * basis[row];
        }
    }

    // Gauss–Jordan with partial pivoting; the first row wins a tie.
    for (int col = 0; col < 3; ++col)
    {
        int pivot = col;
        for (int row = col + 1; row < 3; ++row)
            if (std::fabs(m[row][col]) > std::fabs(m[pivot][col]))
                pivot = row;
        if (pivot != col)
            std::swap(m[pivot], m[col]);
        const double p = m[col][col];
        for (int k = 0; k < 4; ++k)
            m[col][k] /= p;
        for (int row = 0; row < 3; ++row)
        {
            if (row == col)
                continue;
            const double factor = m[row][col];
            for (int k = 0; k < 4; ++k)
                m[row][k] -= factor * m[col][k];
        }
    }
    return {m[0][3], m[1][3], m[2][3]};
}

} // namespace

void designDroopCorrection(DroopCorrection& out, double sampleRate, int quality)
{
    if (!isUsableSampleRate(sampleRate))
        return;
    quality = std::clamp(quality, 0, 2); // it indexes the response table

    const double topRate = static_cast<double>(2 << quality) * sampleRate;
    out.qualityIndex = quality;
    out.quadPoints = topRate < 176400.0 ? 16 : topRate < 705600.0 ? 8 : 4;

    const double* h = kernelResponseTable[kernelResponseRow(quality, out.quadPoints)];
    const double u = 2.0 * std::numbers::pi * std::min(sampleRate / 2.0, 20000.0) / topRate;
    const Taps t = u < 0.35 ? matchMoments(h) : fitBand(h, u);
    out.tap3 = t.tap3;
    out.tap2 = t.tap2;
    out.tap1 = t.tap1;
}

} // namespace brindlow
