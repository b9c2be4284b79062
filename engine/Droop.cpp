/*
 * Designs and runs a 7-tap symmetric correction FIR for the shaper kernel's 13-point response at
 * the top rate. designDroopCorrection derives the top rate and quadrature points from quality and
 * rate, reads the matching response row, and solves for the three outer taps, either by moment
 * matching or by a band least-squares fit. DroopFir::processRun then filters in chunks: it puts
 * the six history samples in front of each chunk, uses SIMD lanes for the bulk and scalar code for
 * the tail, and carries the history on to the next chunk.
 */
#include "Droop.h"

#include "KernelResponse.h"
#include "SampleRate.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace brindlow {
namespace {

// The centre tap is not stored here; DroopFir::setTaps derives it as 1 minus twice their sum, so
// gain at DC stays 1.
struct Taps
{
    double tap3, tap2, tap1;
};

// Makes C·H = 1 + O(ω⁸) by matching the response's even moments.
Taps matchMoments(const double* h)
{
    // Moments about the centre index 6, with d running from -6 to 6.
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
    // Solved back to front: tap3 comes first, then tap2 uses tap3, and tap1 uses both, so the
    // order of these lines matters.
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
        // w steps from u/256 up to u in 256 equal steps; DC itself is not sampled.
        const double w = u * i * 0.00390625;
        double response = 0.0;
        for (int j = 0; j < 13; ++j)
            response += std::cos((j - 6) * w) * h[j];
        // Because of the derived centre tap, tap k adds 2(cos kw − 1)·H to C·H, so C·H − 1 = Σ
        // tap·basis − (1 − H).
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
        // Partial pivoting; the strict > keeps the earlier row when values are equal.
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
    // With the left 3×3 block reduced to identity, the fourth column holds tap3, tap2 and tap1 in
    // row order.
    return {m[0][3], m[1][3], m[2][3]};
}

// The run over a line in time order, the six history samples first: output i's input is
// line[6 + i]. V is a GCC vector of floats, four for SSE2 or eight for AVX2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi" // the vectors stay inside this file's inlined code
template <typename V>
[[gnu::always_inline]] inline int droopLanes(const DroopFir& f, const float* line, float* out, int count)
{
    // 16 bytes give 4 lanes and 32 bytes give 8.
    constexpr int width = static_cast<int>(sizeof(V) / sizeof(float));
    auto at = [line](int k) {
        V v;
        __builtin_memcpy(&v, line + k, sizeof v);
        return v;
    };
    int i = 0;
    for (; i + width <= count; i += width)
    {
        // The same operands and the same order of operations as DroopFir::process, with line[6+i]
        // as x and line[5+i] as h0, so every lane rounds as the scalar path does.
        const V y = (((at(5 + i) + at(1 + i)) * f.tap2 + (at(6 + i) + at(i)) * f.tap3) + (at(4 + i) + at(2 + i)) * f.tap1)
                    + at(3 + i) * f.centreTap;
        __builtin_memcpy(out + i, &y, sizeof y);
    }
    // Returns how many outputs were written, a multiple of width; the caller finishes the
    // remainder.
    return i;
}
#pragma GCC diagnostic pop

#if BRINDLOW_X86
using FourFloats = float __attribute__((vector_size(16)));
using EightFloats = float __attribute__((vector_size(32)));

int droopSse2(const DroopFir& f, const float* line, float* out, int count)
{
    return droopLanes<FourFloats>(f, line, out, count);
}

[[gnu::target("avx2")]] int droopAvx2(const DroopFir& f, const float* line, float* out, int count)
{
    return droopLanes<EightFloats>(f, line, out, count);
}
#endif

} // namespace

void DroopFir::processRun(float* samples, int count, SimdLevel level)
{
#if BRINDLOW_X86
    // This bounds the stack buffer line at 134 floats.
    constexpr int chunk = 128; // 16 base samples at 8x
    if (level != SimdLevel::scalar)
    {
        for (int start = 0; start < count; start += chunk)
        {
            const int n = std::min(chunk, count - start);
            float* x = samples + start;
            // The history is stored oldest first, so h0 sits at line[5], just before the chunk's
            // first input.
            float line[chunk + 6] = {h5, h4, h3, h2, h1, h0};
            std::copy(x, x + n, line + 6);
            // AVX2 is used only when it is both requested and supported at run time.
            const int done = level >= SimdLevel::avx2 && supportedSimdLevel() >= SimdLevel::avx2
                                 ? droopAvx2(*this, line, x, n)
                                 : droopSse2(*this, line, x, n);
            // Scalar tail, for example n = 13 with AVX2 gives done = 8 and leaves 5 outputs.
            for (int i = done; i < n; ++i)
                x[i] = (((line[5 + i] + line[1 + i]) * tap2 + (line[6 + i] + line[i]) * tap3)
                        + (line[4 + i] + line[2 + i]) * tap1)
                       + line[3 + i] * centreTap;
            // line[n + 5] is the chunk's last input, which becomes h0 for the next chunk.
            const float* newest = line + n + 5;
            h0 = newest[0];
            h1 = newest[-1];
            h2 = newest[-2];
            h3 = newest[-3];
            h4 = newest[-4];
            h5 = newest[-5];
        }
        return;
    }
#endif
    (void)level;
    for (int i = 0; i < count; ++i)
        samples[i] = process(samples[i]);
}

void designDroopCorrection(DroopCorrection& out, double sampleRate, int quality)
{
    if (!isUsableSampleRate(sampleRate))
        return;
    quality = std::clamp(quality, 0, 2); // it indexes the response table

    // For example, quality 2 at 48 kHz gives 384000, which selects 8 quadrature points.
    const double topRate = static_cast<double>(2 << quality) * sampleRate;
    out.qualityIndex = quality;
    out.quadPoints = topRate < 176400.0 ? 16 : topRate < 705600.0 ? 8 : 4;

    const double* h = kernelResponseTable[kernelResponseRow(quality, out.quadPoints)];
    // u is the audio band's edge in radians per top-rate sample. At 48 kHz and quality 0 it is
    // 2π·20000/96000 ≈ 1.31, which selects fitBand.
    const double u = 2.0 * std::numbers::pi * std::min(sampleRate / 2.0, 20000.0) / topRate;
    const Taps t = u < 0.35 ? matchMoments(h) : fitBand(h, u);
    out.tap3 = t.tap3;
    out.tap2 = t.tap2;
    out.tap1 = t.tap1;
}

} // namespace brindlow
