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
// A lane type L provides: width; the vector V and mask M types; load/store (unaligned), set
// (broadcast), zero, add, sub, mul, abs (sign bit cleared), min (a < b ? a : b), lt, le, ge, both
// (and of masks), bits (lane l's mask as bit l), and valueAndSlope over the spline segments.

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

template <class L, int P, int K>
struct KernelRun
{
    static_assert (P % K == 0, "sub-steps split the path points evenly");
    static_assert (kernelChunk % L::width == 0, "a pass is a whole number of lanes");
    static constexpr int n = P / K; // points per sub-step
    static constexpr int chunk = kernelChunk;
    static constexpr int W = L::width;
    using V = typename L::V;
    using Weights = double[10][P + 1];
    using Rows = double[4][4];

    struct Scratch
    {
        // Nine history taps (oldest first), the pass's samples, zeros up to whole lanes.
        alignas (32) double x[9 + chunk];
        alignas (32) double bias[9 + chunk];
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
        std::uint32_t hermiteA[chunk];            // bit j: piece j took the Hermite method
        std::uint32_t hermiteB[chunk];
        bool same[chunk];
        bool biasConstant[chunk];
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
        const Weights& weights = trajectoryWeights<P>.w[q];
        for (int start = 0; start < count; start += chunk)
        {
            const int c = count - start < chunk ? count - start : chunk;
            Scratch s;
            pass (s, state, operand + start, bias + start, c, *model, segments, weights, out + start);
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
                      const ShaperModel& model, const SplineSegment* segments, const Weights& weights, float* out) noexcept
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
        for (int i = c; i < lanes; ++i)
            s.x[9 + i] = s.bias[9 + i] = 0.0;

        // same: the operand equals the bias at this sample and at the nine before; biasConstant:
        // the bias equals this sample's at the nine before, which for exact comparison is the
        // same as nine equal neighbours in a row.
        bool allSame = true;
        bool anyConstant = false;
        bool anyMoving = false;
        int equalRun = 0;
        int steadyRun = 0;
        for (int t = 0; t < 9 + c; ++t)
        {
            equalRun = s.x[t] == s.bias[t] ? equalRun + 1 : 0;
            steadyRun = t > 0 && s.bias[t] == s.bias[t - 1] ? steadyRun + 1 : 0;
            if (t >= 9)
            {
                const int i = t - 9;
                s.same[i] = equalRun >= 10;
                s.biasConstant[i] = steadyRun >= 9;
                allSame = allSame && s.same[i];
                anyConstant = anyConstant || s.biasConstant[i];
                anyMoving = anyMoving || ! s.biasConstant[i];
            }
        }

        pathPoints (weights, s.x, lanes, 1, s.X);
        // With a constant bias only the sub-step ends of the bias path feed the followers.
        pathPoints (weights, s.bias, lanes, anyMoving ? 1 : n, s.B);
        advanceSag<P, K> (state, s.X, s.B, c, s.S);
        for (int k = 0; k <= K; ++k)
            for (int i = c; i < lanes; ++i)
                s.S[k][i] = 0.0;
        sagPoints (s, lanes, anyMoving);

        if (! allSame)
        {
            hermitePieces<P> (segments, s.G, lanes, hermiteMoments<P>.t, s.hermiteA, s.piecesA, s.valueA, s.slopeA);
            int lastSample = -1;
            int lastPiece = 0;
            for (int i = 0; i < c; ++i)
            {
                if (s.same[i])
                    continue;
                for (int j = 0; j < P; ++j)
                {
                    if ((s.hermiteA[i] >> j) & 1u)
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

        Moments moving[chunk];
        if (anyConstant)
            hermitePieces<K> (segments, s.BS, lanes, hermiteMoments<K>.t, s.hermiteB, s.piecesB, s.valueB, s.slopeB);
        int lastSample = -1;
        int lastPiece = 0;
        for (int i = 0; i < c; ++i)
        {
            if (s.biasConstant[i])
            {
                for (int k = 0; k < K; ++k)
                {
                    if ((s.hermiteB[i] >> k) & 1u)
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
            else
            {
                double Y[P + 1];
                for (int j = 0; j <= P; ++j)
                    Y[j] = s.Y[j][i];
                moving[i] = movingBiasMoments<P> (Y, state.cacheB, model);
            }
        }
        if (lastSample >= 0)
            keepHermite (state.cacheB, s.BS[lastPiece + 1][lastSample], s.valueB[lastPiece + 1][lastSample],
                         s.slopeB[lastPiece + 1][lastSample]);
        if (anyConstant)
            sumPieces<K> (s.piecesB, lanes, s.MB);

        for (int i = 0; i < c; ++i)
        {
            if (! s.biasConstant[i])
                setPiece (s.MB, i, moving[i]);
            const double (&MA)[4][chunk] = s.same[i] ? s.MB : s.MA;
            const double outA = combine (MA[0][i], MA[1][i], MA[2][i], MA[3][i], state.carryA);
            const double outB = combine (s.MB[0][i], s.MB[1][i], s.MB[2][i], s.MB[3][i], state.carryB);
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
    static void pathPoints (const Weights& weights, const double* seq, int lanes, int step,
                            double (&path)[P + 1][chunk]) noexcept
    {
        for (int i = 0; i < lanes; i += W)
        {
            L::store (&path[0][i], L::load (seq + i + 4));
            L::store (&path[P][i], L::load (seq + i + 5));
            for (int j = step; j < P; j += step)
            {
                V sum = L::zero();
                for (int t = 0; t < 10; ++t)
                    sum = L::add (sum, L::mul (L::set (weights[t][j]), L::load (seq + i + t)));
                L::store (&path[j][i], sum);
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
                const V from = L::load (&s.S[k - 1][i]);
                const V rise = L::sub (L::load (&s.S[k][i]), from);
                for (int r = 0; r < n; ++r)
                {
                    const int j = (k - 1) * n + r;
                    const V sag = r == 0 ? from : L::add (from, L::mul (rise, L::set ((double) r / (double) n)));
                    L::store (&s.G[j][i], L::add (L::load (&s.X[j][i]), sag));
                    if (moving)
                        L::store (&s.Y[j][i], L::add (L::load (&s.B[j][i]), sag));
                }
            }
            const V end = L::load (&s.S[K][i]);
            L::store (&s.G[P][i], L::add (L::load (&s.X[P][i]), end));
            if (moving)
                L::store (&s.Y[P][i], L::add (L::load (&s.B[P][i]), end));
            const V bias = L::load (&s.bias[9 + i]);
            for (int k = 0; k <= K; ++k)
                L::store (&s.BS[k][i], L::add (bias, L::load (&s.S[k][i])));
        }
    }

    // Every piece of a stream of N pieces per sample by the Hermite method, whether or not the
    // method applies: bit j of hermite[i] says whether it does for piece j of sample i.
    template <int N>
    static void hermitePieces (const SplineSegment* segments, const double (&points)[N + 1][chunk], int lanes,
                               const Rows (&rows)[N], std::uint32_t (&hermite)[chunk], double (&pieces)[N][4][chunk],
                               double (&value)[N + 1][chunk], double (&slope)[N + 1][chunk]) noexcept
    {
        const V edge = L::set (shaperEdge);
        for (int i = 0; i < lanes; i += W)
        {
            V f[N + 1];
            V df[N + 1];
            for (int j = 0; j <= N; ++j)
            {
                L::valueAndSlope (segments, L::load (&points[j][i]), f[j], df[j]);
                L::store (&value[j][i], f[j]);
                L::store (&slope[j][i], df[j]);
            }
            std::uint32_t laneBits[W] = {};
            for (int j = 0; j < N; ++j)
            {
                const V G = L::load (&points[j][i]);
                const V F = L::load (&points[j + 1][i]);
                const V delta = L::sub (F, G);
                const V absG = L::abs (G);
                const V absF = L::abs (F);
                const V absDelta = L::abs (delta);
                const V a = L::min (absG, absF);
                const auto applies = L::both (L::both (L::lt (absG, edge), L::lt (absF, edge)),
                                              L::both (L::ge (a, L::set (0.045)),
                                                       L::le (absDelta, L::mul (L::set (0.18), L::add (a, L::set (0.25))))));
                const unsigned bits = L::bits (applies);
                for (int l = 0; l < W; ++l)
                    laneBits[l] |= ((bits >> l) & 1u) << j;

                const V span = L::mul (L::set (segmentsPerUnit), delta);
                const V tangentG = L::mul (span, df[j]);
                const V tangentF = L::mul (span, df[j + 1]);
                for (int k = 0; k < 4; ++k)
                {
                    const double (&w)[4] = rows[j][k];
                    const V m = L::add (L::add (L::mul (tangentF, L::set (w[3])), L::mul (f[j + 1], L::set (w[1]))),
                                        L::add (L::mul (tangentG, L::set (w[2])), L::mul (f[j], L::set (w[0]))));
                    L::store (&pieces[j][k][i], m);
                }
            }
            for (int l = 0; l < W; ++l)
                hermite[i + l] = laneBits[l];
        }
    }

    // Each sample's moments: its pieces added in order, from zero.
    template <int N>
    static void sumPieces (const double (&pieces)[N][4][chunk], int lanes, double (&M)[4][chunk]) noexcept
    {
        for (int i = 0; i < lanes; i += W)
            for (int k = 0; k < 4; ++k)
            {
                V sum = L::zero();
                for (int j = 0; j < N; ++j)
                    sum = L::add (sum, L::load (&pieces[j][k][i]));
                L::store (&M[k][i], sum);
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
