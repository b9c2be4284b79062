#pragma once

// The shaper kernel over a whole run of samples at once, with the same bits as one ShaperKernel
// call per sample.
//
// Within a run every operand and bias value is known before the kernel starts, and nothing the
// kernel computes feeds back into its paths: the path points of a sample come from the operand
// and bias histories alone, and the sag followers are fed by path points only. So a pass over up
// to `kernelChunk` samples is taken apart into
//   1. the flags and the path points of every sample (a 10-tap FIR across time, in lanes),
//   2. the sag followers, sequentially (out of line, ShaperKernel.cpp),
//   3. the points with the sag added, the curve's value and slope at every point and the moments
//      of every Hermite piece, in lanes across samples,
//   4. the pieces the Hermite method declines, through the table methods one after the other in
//      their original order: their cache of power integrals depends on that order,
//   5. the sums of each sample's pieces in piece order and the B-spline combination with its
//      carries, sequentially.
// Every value is formed by the same operations in the same order as in ShaperKernel, lane by
// lane. The Hermite method's cache only saves re-evaluating valueAndSlope, a pure function, at
// a piece's start, so evaluating every point afresh gives the same values; the cache is left as
// the per-sample calls would leave it.
//
// Included by the files that instantiate the run for one instruction set (ShaperKernel.cpp,
// ShaperKernelSse2.cpp, ShaperKernelAvx2.cpp). Everything here that they compile is a template of
// their lane type, which each defines with internal linkage, so no function compiled for a wider
// instruction set can stand in for a baseline one at link time. For the same reason the code
// here calls no inline function shared with other files: the followers, the table methods and
// the moving-bias stream run out of line.
//
// A lane type L provides: width; the vector V and mask M types; load/store (unaligned), loadA
// and storeA (aligned to the vector), set (broadcast), zero, add, sub, mul, div, abs (sign bit
// cleared), min (a < b ? a : b), eq, lt, le, ge, both (and of masks), bits (lane l's mask as bit
// l), and valueAndSlope over the spline segments.

#include "PathIntegration.h"
#include "ShaperKernel.h"
#include "TrajectoryWeights.h"

#include <cstdint>

namespace brindlow::kernelrun
{

// Samples per pass: a multiple of every lane width; the scratch of a pass lives on the stack.
inline constexpr int kernelChunk = 16;

// The body of a run for one instruction set; `segments` are the model's spline segments.
using RunBody = void (*) (ShaperKernelState& state, const float* operand, const float* bias, int count,
                          const ShaperModel* model, const SplineSegment* segments, float* out) noexcept;

// [P 16, 8, 4][K 4, 2, 1]
struct RunBodies
{
    RunBody pairs[3][3];
};

const RunBodies& sse2Runs() noexcept;
const RunBodies& avx2Runs() noexcept;

// Out of line in ShaperKernel.cpp, for the nine (P, K) pairs.

// The followers over `count` samples, sub-step by sub-step as ShaperKernel advances them: S[k][i]
// is the sag at the end of sub-step k of sample i (S[0][i] the sag on entry). X and B need only
// the sub-step ends.
template <int P, int K>
void advanceSag (ShaperKernelState& state, const double (&X)[P + 1][kernelChunk],
                 const double (&B)[P + 1][kernelChunk], int count, double (&S)[K + 1][kernelChunk]) noexcept;

// The bias stream of a sample whose bias moves: the polyline closed form, or the pieces through
// the table methods.
template <int P>
Moments movingBiasMoments (const double (&Y)[P + 1], PathCache& cache, const ShaperModel& model) noexcept;

// A table of constants with every entry repeated across W lanes, so that each is one aligned
// vector operand.
template <int W, int Count>
struct WideTable
{
    alignas (32) double v[Count][W];
};

template <int W, int P>
constexpr WideTable<W, 3 * (P + 1) * 10> wideTrajectoryWeights() noexcept
{
    WideTable<W, 3 * (P + 1) * 10> table {};
    for (int q = 0; q < 3; ++q)
        for (int j = 0; j <= P; ++j)
            for (int t = 0; t < 10; ++t)
                for (int l = 0; l < W; ++l)
                    table.v[(q * (P + 1) + j) * 10 + t][l] = trajectoryWeights<P>.w[q][t][j];
    return table;
}

template <int W, int N>
constexpr WideTable<W, N * 16> wideHermiteMoments() noexcept
{
    WideTable<W, N * 16> table {};
    for (int j = 0; j < N; ++j)
        for (int k = 0; k < 4; ++k)
            for (int b = 0; b < 4; ++b)
                for (int l = 0; l < W; ++l)
                    table.v[(j * 4 + k) * 4 + b][l] = hermiteMoments<N>.t[j][k][b];
    return table;
}

// Path weights: entry (q (P + 1) + j) 10 + t is the weight of tap t at point j for quality q.
template <int W, int P>
inline constexpr WideTable<W, 3 * (P + 1) * 10> wideWeights = wideTrajectoryWeights<W, P>();

// Hermite rows: entry (j 4 + k) 4 + b is hermiteMoments<N>.t[j][k][b].
template <int W, int N>
inline constexpr WideTable<W, N * 16> wideRows = wideHermiteMoments<W, N>();

template <class L, int P, int K>
struct KernelRun
{
    static_assert (P % K == 0, "sub-steps split the path points evenly");
    static_assert (kernelChunk % L::width == 0, "a pass is a whole number of lanes");
    static constexpr int n = P / K; // points per sub-step
    static constexpr int chunk = kernelChunk;
    static constexpr int W = L::width;
    static constexpr int blocks = chunk / W;
    using V = typename L::V;

    struct Scratch
    {
        // Nine history taps (oldest first), the pass's samples, zeros up to whole lanes.
        alignas (32) double x[9 + chunk + W];
        alignas (32) double bias[9 + chunk + W];
        alignas (32) double X[P + 1][chunk];      // signal path
        alignas (32) double B[P + 1][chunk];      // bias path: every point, or the sub-step ends
        alignas (32) double S[K + 1][chunk];      // sag at the sub-step ends
        alignas (32) double G[P + 1][chunk];      // signal stream: path plus sag
        alignas (32) double Y[P + 1][chunk];      // moving bias stream: bias path plus sag
        alignas (32) double BS[K + 1][chunk];     // constant bias stream: bias plus sag
        alignas (32) double valueA[P + 1][chunk]; // valueAndSlope at G
        alignas (32) double slopeA[P + 1][chunk];
        alignas (32) double valueB[K + 1][chunk]; // valueAndSlope at BS
        alignas (32) double slopeB[K + 1][chunk];
        alignas (32) double piecesA[P][4][chunk]; // moments of each piece
        alignas (32) double piecesB[K][4][chunk];
        alignas (32) double MA[4][chunk];         // moments of each sample
        alignas (32) double MB[4][chunk];
        alignas (32) double combinedA[4][chunk];  // the four B-spline brackets of each sample
        alignas (32) double combinedB[4][chunk];
        // Bit l of hermiteA[j][b]: piece j of sample b W + l took the Hermite method.
        std::uint32_t hermiteA[P][blocks];
        std::uint32_t hermiteB[K][blocks];
        bool allHermiteA[blocks];
        bool allHermiteB[blocks];
    };

    static void run (ShaperKernelState& state, const float* operand, const float* bias, int count,
                     const ShaperModel* model, const SplineSegment* segments, float* out) noexcept
    {
        // No model (its build failed): silent, the state untouched, as in ShaperKernel.
        if (model == nullptr)
        {
            for (int i = 0; i < count; ++i)
                out[i] = 0.0f;
            return;
        }
        const int q = state.quality < 0 ? 0 : (state.quality > 2 ? 2 : state.quality);
        for (int start = 0; start < count; start += chunk)
        {
            const int c = count - start < chunk ? count - start : chunk;
            Scratch s;
            pass (s, state, operand + start, bias + start, c, *model, segments, q, out + start);
        }
    }

    // The B-spline combination of ShaperKernel, operation for operation.
    static double combine (double m0, double m1, double m2, double m3, double (&carry)[3]) noexcept
    {
        const double out = (m0 - 3.0 * m1 + 3.0 * m2 - m3) / 6.0 + carry[0];
        carry[0] = (4.0 * m0 - 6.0 * m2 + 3.0 * m3) / 6.0 + carry[1];
        carry[1] = (m0 + 3.0 * m1 + 3.0 * m2 - 3.0 * m3) / 6.0 + carry[2];
        carry[2] = m3 / 6.0;
        return out;
    }

private:
    static void pass (Scratch& s, ShaperKernelState& state, const float* operand, const float* biasIn, int c,
                      const ShaperModel& model, const SplineSegment* segments, int q, float* out) noexcept
    {
        const int lanes = (c + W - 1) / W * W;
        for (int i = 0; i < 9; ++i)
        {
            s.x[i] = state.xHistory[8 - i];
            s.bias[i] = state.biasHistory[8 - i];
        }
        for (int i = 0; i < c; ++i)
        {
            s.x[9 + i] = (double) operand[i];
            s.bias[9 + i] = (double) biasIn[i];
        }
        for (int i = 9 + c; i < 9 + chunk + W; ++i)
            s.x[i] = s.bias[i] = 0.0;
        for (int k = 0; k < 4; ++k)
            for (int i = c; i < lanes; ++i)
                s.MA[k][i] = s.MB[k][i] = 0.0;

        // Bit t of equal: x[t] == bias[t]; of steady: bias[t] == bias[t - 1]. same (the operand
        // equals the bias at this sample and the nine before) is ten equal bits in a row;
        // biasConstant (the nine bias values before equal this sample's) is, for exact
        // comparison, nine steady bits in a row.
        std::uint32_t equal = 0;
        std::uint32_t steady = 0;
        for (int t = 0; t < 9 + c; t += W)
        {
            equal |= L::bits (L::eq (L::load (s.x + t), L::load (s.bias + t))) << t;
            if (t > 0)
                steady |= L::bits (L::eq (L::load (s.bias + t), L::load (s.bias + t - 1))) << t;
            else
                for (int l = 1; l < W; ++l)
                    steady |= (s.bias[l] == s.bias[l - 1] ? 1u : 0u) << l;
        }
        std::uint32_t same = 0;     // bit i: sample i
        std::uint32_t constant = 0; // bit i: sample i has a constant bias
        for (int i = 0; i < c; ++i)
        {
            same |= ((equal >> i) & 0x3ffu) == 0x3ffu ? 1u << i : 0u;
            constant |= ((steady >> (i + 1)) & 0x1ffu) == 0x1ffu ? 1u << i : 0u;
        }
        const std::uint32_t all = (1u << c) - 1u;
        const bool anyMoving = constant != all;

        pathPoints (q, s.x, lanes, 1, s.X);
        // With a constant bias only the sub-step ends of the bias path feed the followers.
        pathPoints (q, s.bias, lanes, anyMoving ? 1 : n, s.B);
        advanceSag<P, K> (state, s.X, s.B, c, s.S);
        for (int k = 0; k <= K; ++k)
            for (int i = c; i < lanes; ++i)
                s.S[k][i] = 0.0;
        sagPoints (s, lanes, anyMoving);

        if (same != all)
        {
            hermitePieces<P> (segments, s.G, lanes, s.hermiteA, s.allHermiteA, s.piecesA, s.valueA, s.slopeA);
            int lastSample = -1;
            int lastPiece = 0;
            for (int i = 0; i < c; ++i)
            {
                if ((same >> i) & 1u)
                    continue;
                const int b = i / W;
                const int l = i % W;
                if (s.allHermiteA[b])
                {
                    lastSample = i;
                    lastPiece = P - 1;
                    continue;
                }
                for (int j = 0; j < P; ++j)
                {
                    if ((s.hermiteA[j][b] >> l) & 1u)
                    {
                        lastSample = i;
                        lastPiece = j;
                        continue;
                    }
                    const Moments m = integratePathWithTables (s.G[j][i], s.G[j + 1][i], (double) j / (double) P,
                                                               1.0 / (double) P, state.cacheA, model);
                    setPiece (s.piecesA[j], i, m);
                }
            }
            if (lastSample >= 0)
                keepHermite (state.cacheA, s.G[lastPiece + 1][lastSample], s.valueA[lastPiece + 1][lastSample],
                             s.slopeA[lastPiece + 1][lastSample]);
            sumPieces<P> (s.piecesA, lanes, s.MA);
        }

        if (constant != 0)
            hermitePieces<K> (segments, s.BS, lanes, s.hermiteB, s.allHermiteB, s.piecesB, s.valueB, s.slopeB);
        int lastSample = -1;
        int lastPiece = 0;
        for (int i = 0; i < c; ++i)
        {
            const int b = i / W;
            const int l = i % W;
            if (! ((constant >> i) & 1u))
            {
                double Y[P + 1];
                for (int j = 0; j <= P; ++j)
                    Y[j] = s.Y[j][i];
                // Stored straight into the sums, which the constant samples' pieces fill below.
                setPiece (s.MB, i, movingBiasMoments<P> (Y, state.cacheB, model));
                continue;
            }
            if (s.allHermiteB[b])
            {
                lastSample = i;
                lastPiece = K - 1;
                continue;
            }
            for (int k = 0; k < K; ++k)
            {
                if ((s.hermiteB[k][b] >> l) & 1u)
                {
                    lastSample = i;
                    lastPiece = k;
                    continue;
                }
                const Moments m = integratePathWithTables (s.BS[k][i], s.BS[k + 1][i], (double) k / (double) K,
                                                           1.0 / (double) K, state.cacheB, model);
                setPiece (s.piecesB[k], i, m);
            }
        }
        if (lastSample >= 0)
            keepHermite (state.cacheB, s.BS[lastPiece + 1][lastSample], s.valueB[lastPiece + 1][lastSample],
                         s.slopeB[lastPiece + 1][lastSample]);
        if (constant != 0)
            sumPieces<K> (s.piecesB, lanes, s.MB, anyMoving ? constant : ~0u);

        // A silent sample's signal stream is its bias stream.
        if (same != 0)
            for (int i = 0; i < c; ++i)
                if ((same >> i) & 1u)
                    for (int k = 0; k < 4; ++k)
                        s.MA[k][i] = s.MB[k][i];

        brackets (s.MA, lanes, s.combinedA);
        brackets (s.MB, lanes, s.combinedB);
        double (&carryA)[3] = state.carryA;
        double (&carryB)[3] = state.carryB;
        for (int i = 0; i < c; ++i)
        {
            const double outA = s.combinedA[0][i] + carryA[0];
            carryA[0] = s.combinedA[1][i] + carryA[1];
            carryA[1] = s.combinedA[2][i] + carryA[2];
            carryA[2] = s.combinedA[3][i];
            const double outB = s.combinedB[0][i] + carryB[0];
            carryB[0] = s.combinedB[1][i] + carryB[1];
            carryB[1] = s.combinedB[2][i] + carryB[2];
            carryB[2] = s.combinedB[3][i];
            out[i] = (float) outA - (float) outB;
        }

        for (int i = 0; i < 9; ++i)
        {
            state.xHistory[i] = s.x[9 + c - 1 - i];
            state.biasHistory[i] = s.bias[9 + c - 1 - i];
        }
    }

    static void setPiece (double (&piece)[4][chunk], int i, const Moments& m) noexcept
    {
        piece[0][i] = m.m0;
        piece[1][i] = m.m1;
        piece[2][i] = m.m2;
        piece[3][i] = m.m3;
    }

    static void keepHermite (PathCache& cache, double point, double value, double slope) noexcept
    {
        cache.hermitePoint = point;
        cache.hermiteValue = value;
        cache.hermiteSlope = slope;
        cache.hermiteValid = true;
    }

    // Points 0, step, 2 step, ... P of each sample's path from its ten taps seq[i .. i + 9]; the
    // ends are taps 4 and 5 themselves.
    static void pathPoints (int q, const double* seq, int lanes, int step, double (&path)[P + 1][chunk]) noexcept
    {
        const double (*w)[W] = wideWeights<W, P>.v + q * (P + 1) * 10;
        for (int i = 0; i < lanes; i += W)
        {
            V tap[10];
            for (int t = 0; t < 10; ++t)
                tap[t] = L::load (seq + i + t);
            L::storeA (&path[0][i], tap[4]);
            L::storeA (&path[P][i], tap[5]);
            for (int j = step; j < P; j += step)
            {
                V sum = L::zero();
                for (int t = 0; t < 10; ++t)
                    sum = L::add (sum, L::mul (L::loadA (w[j * 10 + t]), tap[t]));
                L::storeA (&path[j][i], sum);
            }
        }
    }

    // The sag, linear inside each sub-step, added to the signal path, the moving bias path and
    // the constant bias.
    static void sagPoints (Scratch& s, int lanes, bool moving) noexcept
    {
        for (int i = 0; i < lanes; i += W)
        {
            for (int k = 1; k <= K; ++k)
            {
                const V from = L::loadA (&s.S[k - 1][i]);
                const V rise = L::sub (L::loadA (&s.S[k][i]), from);
                for (int r = 0; r < n; ++r)
                {
                    const int j = (k - 1) * n + r;
                    const V sag = r == 0 ? from : L::add (from, L::mul (rise, L::set ((double) r / (double) n)));
                    L::storeA (&s.G[j][i], L::add (L::loadA (&s.X[j][i]), sag));
                    if (moving)
                        L::storeA (&s.Y[j][i], L::add (L::loadA (&s.B[j][i]), sag));
                }
            }
            const V end = L::loadA (&s.S[K][i]);
            L::storeA (&s.G[P][i], L::add (L::loadA (&s.X[P][i]), end));
            if (moving)
                L::storeA (&s.Y[P][i], L::add (L::loadA (&s.B[P][i]), end));
            const V bias = L::load (&s.bias[9 + i]);
            for (int k = 0; k <= K; ++k)
                L::storeA (&s.BS[k][i], L::add (bias, L::loadA (&s.S[k][i])));
        }
    }

    // Every piece of a stream of N pieces per sample by the Hermite method, whether or not the
    // method applies: bit l of hermite[j][b] says whether it does for piece j of sample b W + l.
    template <int N>
    static void hermitePieces (const SplineSegment* segments, const double (&points)[N + 1][chunk], int lanes,
                               std::uint32_t (&hermite)[N][blocks], bool (&allHermite)[blocks],
                               double (&pieces)[N][4][chunk], double (&value)[N + 1][chunk],
                               double (&slope)[N + 1][chunk]) noexcept
    {
        const double (*rows)[W] = wideRows<W, N>.v;
        const V edge = L::set (shaperEdge);
        const V lowest = L::set (0.045);
        const V ratio = L::set (0.18);
        const V margin = L::set (0.25);
        const V perUnit = L::set (segmentsPerUnit);
        constexpr unsigned full = (1u << W) - 1u;
        for (int i = 0; i < lanes; i += W)
        {
            V f[N + 1];
            V df[N + 1];
            for (int j = 0; j <= N; ++j)
            {
                L::valueAndSlope (segments, L::loadA (&points[j][i]), f[j], df[j]);
                L::storeA (&value[j][i], f[j]);
                L::storeA (&slope[j][i], df[j]);
            }
            unsigned every = full;
            for (int j = 0; j < N; ++j)
            {
                const V G = L::loadA (&points[j][i]);
                const V F = L::loadA (&points[j + 1][i]);
                const V delta = L::sub (F, G);
                const V absG = L::abs (G);
                const V absF = L::abs (F);
                const V absDelta = L::abs (delta);
                const V a = L::min (absG, absF);
                const auto applies = L::both (L::both (L::lt (absG, edge), L::lt (absF, edge)),
                                              L::both (L::ge (a, lowest), L::le (absDelta, L::mul (ratio, L::add (a, margin)))));
                const unsigned bits = L::bits (applies);
                hermite[j][i / W] = bits;
                every &= bits;

                const V span = L::mul (perUnit, delta);
                const V tangentG = L::mul (span, df[j]);
                const V tangentF = L::mul (span, df[j + 1]);
                for (int k = 0; k < 4; ++k)
                {
                    const double (*w)[W] = rows + (j * 4 + k) * 4;
                    const V m = L::add (L::add (L::mul (tangentF, L::loadA (w[3])), L::mul (f[j + 1], L::loadA (w[1]))),
                                        L::add (L::mul (tangentG, L::loadA (w[2])), L::mul (f[j], L::loadA (w[0]))));
                    L::storeA (&pieces[j][k][i], m);
                }
            }
            allHermite[i / W] = every == full;
        }
    }

    // Each sample's moments: its pieces added in order, from zero. Samples outside `keep` (bit i)
    // keep what M holds.
    template <int N>
    static void sumPieces (const double (&pieces)[N][4][chunk], int lanes, double (&M)[4][chunk],
                           std::uint32_t keep = ~0u) noexcept
    {
        for (int i = 0; i < lanes; i += W)
            for (int k = 0; k < 4; ++k)
            {
                V sum = L::zero();
                for (int j = 0; j < N; ++j)
                    sum = L::add (sum, L::loadA (&pieces[j][k][i]));
                if (((keep >> i) & ((1u << W) - 1u)) == (1u << W) - 1u)
                    L::storeA (&M[k][i], sum);
                else
                {
                    alignas (32) double lane[W];
                    L::storeA (lane, sum);
                    for (int l = 0; l < W; ++l)
                        if ((keep >> (i + l)) & 1u)
                            M[k][i + l] = lane[l];
                }
            }
    }

    // The four brackets of the B-spline combination: this output's share and the shares owed to
    // the next three, before the carries are added.
    static void brackets (const double (&M)[4][chunk], int lanes, double (&out)[4][chunk]) noexcept
    {
        const V three = L::set (3.0);
        const V four = L::set (4.0);
        const V six = L::set (6.0);
        for (int i = 0; i < lanes; i += W)
        {
            const V m0 = L::loadA (&M[0][i]);
            const V m1 = L::loadA (&M[1][i]);
            const V m2 = L::loadA (&M[2][i]);
            const V m3 = L::loadA (&M[3][i]);
            const V m1x3 = L::mul (three, m1);
            const V m2x3 = L::mul (three, m2);
            const V m3x3 = L::mul (three, m3);
            L::storeA (&out[0][i], L::div (L::sub (L::add (L::sub (m0, m1x3), m2x3), m3), six));
            L::storeA (&out[1][i], L::div (L::add (L::sub (L::mul (four, m0), L::mul (six, m2)), m3x3), six));
            L::storeA (&out[2][i], L::div (L::sub (L::add (L::add (m0, m1x3), m2x3), m3x3), six));
            L::storeA (&out[3][i], L::div (m3, six));
        }
    }
};

// The table of the nine pairs for a lane type.
template <class L>
constexpr RunBodies runBodies() noexcept
{
    return { { { &KernelRun<L, 16, 4>::run, &KernelRun<L, 16, 2>::run, &KernelRun<L, 16, 1>::run },
               { &KernelRun<L, 8, 4>::run, &KernelRun<L, 8, 2>::run, &KernelRun<L, 8, 1>::run },
               { &KernelRun<L, 4, 4>::run, &KernelRun<L, 4, 2>::run, &KernelRun<L, 4, 1>::run } } };
}

} // namespace brindlow::kernelrun
