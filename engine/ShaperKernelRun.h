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
//   4. the pieces the Hermite method declines, through the table methods: those that may use the
//      cache of power integrals (origin and anchored sums) one after the other in their original
//      order, since the cache depends on it; those that cannot (one segment, and the exact
//      moments of a short piece across two or three segments) in lanes, in any order,
//   5. the sums of each sample's pieces in piece order and the B-spline combination with its
//      carries, sequentially.
// Every value is formed by the same operations in the same order as in ShaperKernel, lane by
// lane. The Hermite method's cache only saves re-evaluating valueAndSlope, a pure function, at
// a piece's start, so evaluating every point afresh gives the same values; the cache is left as
// the per-sample calls would leave it.
//
// Included by the files that instantiate the run for one instruction set (ShaperKernel.cpp,
// ShaperKernelSse2.cpp, ShaperKernelAvx2.cpp, ShaperKernelAvx512.cpp). Everything here that they compile is a template of
// their lane type, which each defines with internal linkage, so no function compiled for a wider
// instruction set can stand in for a baseline one at link time. For the same reason the code
// here calls no inline function shared with other files: the followers and the cache-dependent
// table methods run out of line.
//
// A lane type L provides: width; the vector V and mask M types; load/store (unaligned), loadA
// and storeA (aligned to the vector), set (broadcast), zero, add, sub, mul, div, abs (sign bit
// cleared), min (a < b ? a : b), max (a > b ? a : b), eq, lt, le, ge, gt, both (and of masks),
// bits (lane l's mask as bit l), select (m ? a : b), shiftIn (the last lane of a, then b's
// lanes but its last: a run one sample later), lanes (f (l) in lane l) and storeLanes (lane l
// to the address at (l)); the index type I with segmentIndex (a position
// in segments to its segment, as clampedIndex), toDouble, and loadRows (rows i + offset of a
// table of four doubles per row, such as the segments' coefficients, in lanes). For the sag
// followers (followerLanes below) a two-lane L may name a Pair type for one channel's
// followers, a four-lane L takes both channels' in its own lanes, an eight-lane L names a
// four-lane Quad type for them and takes two instances' four channels in its own; each provides
// merge (the even lanes of a, the odd ones of b), either (or) and differ (exclusive or) besides
// the above.

#include "PathIntegration.h"
#include "ShaperKernel.h"
#include "TrajectoryWeights.h"

#include <bit>
#include <cstdint>
#include <type_traits>

namespace brindlow::kernelrun
{

// Samples per pass: a multiple of every lane width; the scratch of a pass lives on the stack.
// Each pass has costs of its own (its first part, the followers' set-up and hand-over, the
// carries and caches kept, every short loop's end), and the engine's runs are short (16 host
// samples: 64 at four times oversampling), so a pass takes a run in as few pieces as the stack
// allows: 32 samples, or 16 where sixteen path points or four sub-steps would make a pass's
// scratch twice as large again. The eight-lane build keeps the passes it was measured with (16
// samples, 8 with sixteen path points): its longer passes have not been timed on a processor
// that runs it.
template <int P, int K, int W>
inline constexpr int kernelChunk = W > 4 ? (P > 8 ? 8 : 16) : (P > 8 || K > 2 ? 16 : 32);

// The model's tables the lanes read, handed over by the caller so that no code here calls the
// model's own (inline) accessors.
struct Tables
{
    const SplineSegment* segments = nullptr;
    const Moments* tree = nullptr; // momentTree
};

// The body of a run for one instruction set.
using RunBody = void (*) (ShaperKernelState& state, const float* operand, const float* bias, int count,
                          const ShaperModel* model, const Tables& tables, float* out) noexcept;

// Two channels' runs (ShaperKernelRunChannelsFunction) for one instruction set.
using ChannelsBody = void (*) (ShaperKernelState& left, ShaperKernelState& right, const float* leftOperand,
                               const float* rightOperand, const float* bias, int count, const ShaperModel* model,
                               const Tables& tables, float* leftOut, float* rightOut) noexcept;

// Two instances' four channels (ShaperKernelInstancesFunction) for one instruction set: states,
// operands and outputs in the order first instance left, right, second instance left, right;
// bias values, models and tables per instance.
using InstancesBody = void (*) (ShaperKernelState* const (&states)[4], const float* const (&operand)[4],
                                const float* const (&bias)[2], int count, const ShaperModel* const (&models)[2],
                                const Tables (&tables)[2], float* const (&out)[4]) noexcept;

// [P 16, 8, 4][K 4, 2, 1]
struct RunBodies
{
    RunBody pairs[3][3];
    ChannelsBody channels[3][3];
    InstancesBody instances[3][3];
};

const RunBodies& sse2Runs() noexcept;
const RunBodies& avx2Runs() noexcept;
const RunBodies& avx512Runs() noexcept;

// Out of line in ShaperKernel.cpp, for the nine (P, K) pairs at each pass length C they take.

// The followers over `count` samples, sub-step by sub-step as ShaperKernel advances them: S[k][i]
// is the sag at the end of sub-step k of sample i (S[0][i] the sag on entry). X and B need only
// the sub-step ends.
template <int P, int K, int C>
void advanceSag (ShaperKernelState& state, const double (&X)[P + 1][C], const double (&B)[P + 1][C], int count,
                 double (&S)[K + 1][C]) noexcept;

// One sub-step of each follower as SagFollower::excessStep and SagFollower::magnitudeStep (limit
// 2) take it, out of line: the sub-steps the follower lanes leave to the followers themselves.
double excessStepAt (const FollowerTimes& times, double value, double prev, double u) noexcept;
double magnitudeStepAt (const FollowerTimes& times, double value, double prev, double input) noexcept;
// A whole sub-step, not cut, in which a follower's output meets its input (from the level `from`
// rising by `slope`, in the direction `attack`), as those two steps finish it.
double meetingStepAt (const FollowerTimes& times, double value, double from, double slope, bool attack) noexcept;

// The bias stream of a sample whose bias moves: the polyline closed form, or the pieces through
// the table methods.
template <int P>
Moments movingBiasMoments (const double (&Y)[P + 1], PathCache& cache, const ShaperModel& model) noexcept;

// The alignment of a vector of W doubles (32 bytes at the least).
template <int W>
inline constexpr int laneBytes = W * 8 > 32 ? W * 8 : 32;

// A table of constants with every entry repeated across W lanes, so that each is one aligned
// vector operand.
template <int W, int Count>
struct WideTable
{
    alignas (laneBytes<W>) double v[Count][W];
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

// Two vectors of L as one of twice the width, every operation applied to both halves: eight
// follower lanes (four channels) advanced in one loop as two chains that do not depend on each
// other, so that the processor overlaps their latencies. Provides what followerLanes uses.
template <class L>
struct LanePair
{
    static constexpr int width = 2 * L::width;
    struct V
    {
        typename L::V h[2];
    };
    struct M
    {
        typename L::M h[2];
    };

    static V loadA (const double* p) noexcept { return { { L::loadA (p), L::loadA (p + L::width) } }; }
    static void storeA (double* p, V v) noexcept
    {
        L::storeA (p, v.h[0]);
        L::storeA (p + L::width, v.h[1]);
    }
    static V set (double v) noexcept { return { { L::set (v), L::set (v) } }; }
    static V add (V a, V b) noexcept { return { { L::add (a.h[0], b.h[0]), L::add (a.h[1], b.h[1]) } }; }
    static V sub (V a, V b) noexcept { return { { L::sub (a.h[0], b.h[0]), L::sub (a.h[1], b.h[1]) } }; }
    static V mul (V a, V b) noexcept { return { { L::mul (a.h[0], b.h[0]), L::mul (a.h[1], b.h[1]) } }; }
    static V abs (V a) noexcept { return { { L::abs (a.h[0]), L::abs (a.h[1]) } }; }
    static V min (V a, V b) noexcept { return { { L::min (a.h[0], b.h[0]), L::min (a.h[1], b.h[1]) } }; }
    static V max (V a, V b) noexcept { return { { L::max (a.h[0], b.h[0]), L::max (a.h[1], b.h[1]) } }; }
    // L's width is even, so the even lanes of the pair are the even lanes of each half.
    static V merge (V a, V b) noexcept { return { { L::merge (a.h[0], b.h[0]), L::merge (a.h[1], b.h[1]) } }; }
    static M merge (M a, M b) noexcept { return { { L::merge (a.h[0], b.h[0]), L::merge (a.h[1], b.h[1]) } }; }
    static M eq (V a, V b) noexcept { return { { L::eq (a.h[0], b.h[0]), L::eq (a.h[1], b.h[1]) } }; }
    static M lt (V a, V b) noexcept { return { { L::lt (a.h[0], b.h[0]), L::lt (a.h[1], b.h[1]) } }; }
    static M gt (V a, V b) noexcept { return { { L::gt (a.h[0], b.h[0]), L::gt (a.h[1], b.h[1]) } }; }
    static M ge (V a, V b) noexcept { return { { L::ge (a.h[0], b.h[0]), L::ge (a.h[1], b.h[1]) } }; }
    static M both (M a, M b) noexcept { return { { L::both (a.h[0], b.h[0]), L::both (a.h[1], b.h[1]) } }; }
    static M either (M a, M b) noexcept { return { { L::either (a.h[0], b.h[0]), L::either (a.h[1], b.h[1]) } }; }
    static M differ (M a, M b) noexcept { return { { L::differ (a.h[0], b.h[0]), L::differ (a.h[1], b.h[1]) } }; }
    static unsigned bits (M m) noexcept { return L::bits (m.h[0]) | (L::bits (m.h[1]) << L::width); }
    static V select (M m, V a, V b) noexcept
    {
        return { { L::select (m.h[0], a.h[0], b.h[0]), L::select (m.h[1], a.h[1], b.h[1]) } };
    }
};

// The four lanes of two channels' followers: L itself, or the Quad a wider L names.
template <class L>
struct FourLanes
{
    using type = L;
};
template <class L>
    requires requires { typename L::Quad; }
struct FourLanes<L>
{
    using type = typename L::Quad;
};

template <class L, int P, int K>
struct KernelRun
{
    static_assert (P % K == 0, "sub-steps split the path points evenly");
    static_assert (kernelChunk<P, K, L::width> % L::width == 0, "a pass is a whole number of lanes");
    static_assert (kernelChunk<P, K, L::width> <= 32, "a pass's samples are the bits of 32-bit masks");
    static constexpr int n = P / K; // points per sub-step
    static constexpr int chunk = kernelChunk<P, K, L::width>;
    static constexpr int W = L::width;
    static constexpr int blocks = chunk / W;
    using V = typename L::V;

    // A pass's samples, paths and sag: what a channel's pass holds from its first part through
    // the followers to the rest.
    struct Front
    {
        // Nine history taps (oldest first), the pass's samples, zeros up to whole lanes.
        alignas (laneBytes<W>) double x[9 + chunk + W];
        alignas (laneBytes<W>) double bias[9 + chunk + W];
        alignas (laneBytes<W>) double X[P + 1][chunk]; // signal path
        alignas (laneBytes<W>) double B[P + 1][chunk]; // bias path: every point, or the sub-step ends
        const double (*biasPath)[chunk];     // B, or the same points in the other channel's pass
        alignas (laneBytes<W>) double S[K + 1][chunk]; // sag at the sub-step ends
        // What the first part of a pass found for the rest.
        int count;              // samples in the pass
        int lanes;              // count rounded up to whole lanes
        std::uint32_t same;     // bit i: sample i's operand equals its bias, and the nine before
        std::uint32_t constant; // bit i: sample i has a constant bias
        std::uint32_t all;      // the pass's samples
        bool anyMoving;         // some sample's bias moves
        int q;                  // the path weights' quality
    };

    // The rest of a pass's scratch, which two channels' passes can take in turn.
    struct Scratch
    {
        alignas (laneBytes<W>) double G[P + 1][chunk];      // signal stream: path plus sag
        alignas (laneBytes<W>) double Y[P + 1][chunk];      // moving bias stream: bias path plus sag
        alignas (laneBytes<W>) double BS[K + 1][chunk];     // constant bias stream: bias plus sag
        alignas (laneBytes<W>) double valueA[P + 1][chunk]; // valueAndSlope at G
        alignas (laneBytes<W>) double slopeA[P + 1][chunk];
        alignas (laneBytes<W>) double valueB[K + 1][chunk]; // valueAndSlope at BS
        alignas (laneBytes<W>) double slopeB[K + 1][chunk];
        alignas (laneBytes<W>) double piecesA[P][4][chunk]; // moments of each piece
        alignas (laneBytes<W>) double piecesB[K][4][chunk];
        alignas (laneBytes<W>) double MA[4][chunk];         // moments of each sample
        alignas (laneBytes<W>) double MB[4][chunk];
        // The four B-spline brackets of each sample from [W] on; [W - 1] holds what the pass
        // before left for the first (the carries).
        alignas (laneBytes<W>) double combinedA[4][W + chunk];
        alignas (laneBytes<W>) double combinedB[4][W + chunk];
        // Bit l of hermiteA[j][b]: piece j of sample b W + l took the Hermite method.
        std::uint32_t hermiteA[P][blocks];
        std::uint32_t hermiteB[K][blocks];
        // Bit l of cacheA[j][b]: piece j of sample b W + l goes through integratePathWithTables
        // in order (the signal stream's, then the moving bias's); cacheB likewise.
        std::uint32_t cacheA[P][blocks];
        std::uint32_t cacheB[K][blocks];
        // Bit l of everyHermiteA[b]: every piece of sample b W + l took the Hermite method.
        std::uint32_t everyHermiteA[blocks];
        std::uint32_t everyHermiteB[blocks];
    };

    static void run (ShaperKernelState& state, const float* operand, const float* bias, int count,
                     const ShaperModel* model, const Tables& tables, float* out) noexcept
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
            Front f;
            Scratch s;
            front (f, operand + start, bias + start, c, q, state);
            if constexpr (requires { typename L::Pair; })
            {
                ShaperKernelState* const states[1] = { &state };
                Front* const fronts[1] = { &f };
                followerLanes<typename L::Pair, 1> (states, fronts);
            }
            else
                advanceSag<P, K, chunk> (state, f.X, f.B, c, f.S);
            back (f, s, state, *model, tables, out + start);
        }
    }

    // Two channels' runs side by side (same selectors and model): where L is four lanes wide (or
    // names a four-lane Quad for them), both channels' followers share them; otherwise one run
    // after the other. The same bits as two runs.
    static void runChannels (ShaperKernelState& left, ShaperKernelState& right, const float* leftOperand,
                             const float* rightOperand, const float* bias, int count, const ShaperModel* model,
                             const Tables& tables, float* leftOut, float* rightOut) noexcept
    {
        if constexpr (W == 4 || requires { typename L::Quad; })
        {
            if (model == nullptr)
            {
                for (int i = 0; i < count; ++i)
                    leftOut[i] = rightOut[i] = 0.0f;
                return;
            }
            const int qLeft = left.quality < 0 ? 0 : (left.quality > 2 ? 2 : left.quality);
            const int qRight = right.quality < 0 ? 0 : (right.quality > 2 ? 2 : right.quality);
            for (int start = 0; start < count; start += chunk)
            {
                const int c = count - start < chunk ? count - start : chunk;
                Front l, r;
                Scratch s;
                front (l, leftOperand + start, bias + start, c, qLeft, left);
                front (r, rightOperand + start, bias + start, c, qRight, right, &l);
                ShaperKernelState* const states[2] = { &left, &right };
                Front* const fronts[2] = { &l, &r };
                followerLanes<typename FourLanes<L>::type, 2> (states, fronts);
                back (l, s, left, *model, tables, leftOut + start);
                back (r, s, right, *model, tables, rightOut + start);
            }
        }
        else
        {
            run (left, leftOperand, bias, count, model, tables, leftOut);
            run (right, rightOperand, bias, count, model, tables, rightOut);
        }
    }

    // Two instances' channels over the same run (a crossfade), each state with these selectors:
    // where L is four lanes wide, a pass of all four channels at once, their eight followers in
    // two vectors (in one where L is eight wide), so that the two instances' follower chains, which only latency limits,
    // overlap; each channel's pass is otherwise its own. Where an instance has no model, or
    // with fewer lanes, each instance as runChannels. The same bits as runChannels for each
    // instance, since nothing a channel's pass reads belongs to another channel.
    static void runInstances (ShaperKernelState* const (&states)[4], const float* const (&operand)[4],
                              const float* const (&bias)[2], int count, const ShaperModel* const (&models)[2],
                              const Tables (&tables)[2], float* const (&out)[4]) noexcept
    {
        if constexpr (W == 4 || W == 8)
        {
            if (models[0] != nullptr && models[1] != nullptr)
            {
                int q[4];
                for (int l = 0; l < 4; ++l)
                    q[l] = states[l]->quality < 0 ? 0 : (states[l]->quality > 2 ? 2 : states[l]->quality);
                for (int start = 0; start < count; start += chunk)
                {
                    const int c = count - start < chunk ? count - start : chunk;
                    Front f[4];
                    for (int l = 0; l < 4; ++l)
                        front (f[l], operand[l] + start, bias[l / 2] + start, c, q[l], *states[l],
                               l % 2 == 1 ? &f[l - 1] : nullptr);
                    Front* const fronts[4] = { &f[0], &f[1], &f[2], &f[3] };
                    followerLanes<std::conditional_t<W == 8, L, LanePair<L>>, 4> (states, fronts);
                    Scratch s;
                    for (int l = 0; l < 4; ++l)
                        back (f[l], s, *states[l], *models[l / 2], tables[l / 2], out[l] + start);
                }
                return;
            }
        }
        for (int i = 0; i < 2; ++i)
            runChannels (*states[2 * i], *states[2 * i + 1], operand[2 * i], operand[2 * i + 1], bias[i], count,
                         models[i], tables[i], out[2 * i], out[2 * i + 1]);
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
    // A pass, first part: the samples with the state's histories, their flags and paths, up to
    // what the followers need.
    // `twin`: a pass of the other channel over the same bias values and quality, whose bias path
    // this one takes over when the two bias histories are the same bits as well.
    [[gnu::noinline]] static void front (Front& s, const float* operand, const float* biasIn, int c, int q,
                                         const ShaperKernelState& state, const Front* twin = nullptr) noexcept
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

        // Bit t of equal: x[t] == bias[t]; of steady: bias[t] == bias[t - 1] (the nine taps
        // before the pass as well: more bits than a pass has samples). same (the operand
        // equals the bias at this sample and the nine before) is ten equal bits in a row;
        // biasConstant (the nine bias values before equal this sample's) is, for exact
        // comparison, nine steady bits in a row.
        std::uint64_t equal = 0;
        std::uint64_t steady = 0;
        for (int t = 0; t < 9 + c; t += W)
        {
            equal |= (std::uint64_t) L::bits (L::eq (L::load (s.x + t), L::load (s.bias + t))) << t;
            if (t > 0)
                steady |= (std::uint64_t) L::bits (L::eq (L::load (s.bias + t), L::load (s.bias + t - 1))) << t;
            else
                for (int l = 1; l < W; ++l)
                    steady |= (std::uint64_t) (s.bias[l] == s.bias[l - 1] ? 1u : 0u) << l;
        }
        // Runs of set bits by doubling: bit i of equal8 says equal bits i to i + 7 are set.
        const std::uint32_t all = (std::uint32_t) ((1ull << c) - 1u);
        const std::uint64_t equal2 = equal & (equal >> 1);
        const std::uint64_t equal4 = equal2 & (equal2 >> 2);
        const std::uint64_t equal8 = equal4 & (equal4 >> 4);
        const std::uint32_t same = (std::uint32_t) (equal8 & (equal2 >> 8)) & all; // bit i: sample i
        const std::uint64_t later = steady >> 1;
        const std::uint64_t later2 = later & (later >> 1);
        const std::uint64_t later4 = later2 & (later2 >> 2);
        const std::uint64_t later8 = later4 & (later4 >> 4);
        const std::uint32_t constant = (std::uint32_t) (later8 & (later >> 8)) & all; // bit i: sample i has a constant bias
        const bool anyMoving = constant != all;

        pathPoints (q, s.x, lanes, 1, s.X);
        // With a constant bias only the sub-step ends of the bias path feed the followers.
        if (twin != nullptr && twin->q == q && sameBits (twin->bias, s.bias))
            s.biasPath = twin->biasPath;
        else
        {
            pathPoints (q, s.bias, lanes, anyMoving ? 1 : n, s.B);
            s.biasPath = s.B;
        }
        s.q = q;
        s.count = c;
        s.lanes = lanes;
        s.same = same;
        s.constant = constant;
        s.all = all;
        s.anyMoving = anyMoving;
    }

    // The rest of a pass, once the followers have filled S.
    static void back (Front& f, Scratch& s, ShaperKernelState& state, const ShaperModel& model, const Tables& tables,
                      float* out) noexcept
    {
        const SplineSegment* segments = tables.segments;
        const int c = f.count;
        const int lanes = f.lanes;
        const std::uint32_t same = f.same;
        const std::uint32_t constant = f.constant;
        const std::uint32_t all = f.all;
        const bool anyMoving = f.anyMoving;
        for (int k = 0; k <= K; ++k)
            for (int i = c; i < lanes; ++i)
                f.S[k][i] = 0.0;
        for (int k = 0; k < 4; ++k)
            for (int i = c; i < lanes; ++i)
                s.MA[k][i] = s.MB[k][i] = 0.0;
        sagPoints (f, s, lanes, anyMoving);

        if (same != all)
        {
            hermitePieces<P, true> (segments, s.G, lanes, s.hermiteA, s.everyHermiteA, s.piecesA, s.valueA, s.slopeA);
            // Samples in order, each one's pieces in order: the cache's order.
            for (std::uint32_t left = declinedPieces<P> (tables, s.G, lanes, ~same & all, &s.hermiteA, s.everyHermiteA,
                                                         s.piecesA, s.cacheA);
                 left != 0; left &= left - 1)
            {
                const int i = __builtin_ctz (left);
                for (int j = 0; j < P; ++j)
                    if ((s.cacheA[j][i / W] >> (i % W)) & 1u)
                        setPiece (s.piecesA[j], i,
                                  integratePathWithTables (s.G[j][i], s.G[j + 1][i], (double) j / (double) P,
                                                           1.0 / (double) P, state.cacheA, model));
            }
            // The Hermite cache as the last piece by the Hermite method leaves it.
            for (int i = c - 1; i >= 0; --i)
            {
                if ((same >> i) & 1u)
                    continue;
                const int j = lastHermite<P> (s.hermiteA, i);
                if (j >= 0)
                {
                    keepHermite (state.cacheA, s.G[j + 1][i], s.valueA[j + 1][i], s.slopeA[j + 1][i]);
                    break;
                }
            }
            sumPieces<P> (s.piecesA, lanes, s.MA);
        }

        // The moving-bias samples' polyline closed form straight into their sums; where it does
        // not fit, their pieces without the Hermite method (into the signal stream's piece store,
        // free again by now).
        std::uint32_t fits = 0;
        if (anyMoving)
            polylines (segments, s.Y, lanes, fits, s.MB);
        const std::uint32_t piecewise = ~constant & ~fits & all;
        std::uint32_t tablesLeft = 0; // bit i: sample i has pieces for integratePathWithTables
        if (constant != 0)
        {
            hermitePieces<K, true> (segments, s.BS, lanes, s.hermiteB, s.everyHermiteB, s.piecesB, s.valueB, s.slopeB);
            tablesLeft = declinedPieces<K> (tables, s.BS, lanes, constant, &s.hermiteB, s.everyHermiteB, s.piecesB, s.cacheB);
        }
        if (piecewise != 0)
            tablesLeft |= declinedPieces<P> (tables, s.Y, lanes, piecewise, nullptr, nullptr, s.piecesA, s.cacheA);
        for (; tablesLeft != 0; tablesLeft &= tablesLeft - 1)
        {
            const int i = __builtin_ctz (tablesLeft);
            const int b = i / W;
            const int l = i % W;
            if ((constant >> i) & 1u)
            {
                for (int k = 0; k < K; ++k)
                    if ((s.cacheB[k][b] >> l) & 1u)
                        setPiece (s.piecesB[k], i,
                                  integratePathWithTables (s.BS[k][i], s.BS[k + 1][i], (double) k / (double) K,
                                                           1.0 / (double) K, state.cacheB, model));
            }
            else if ((piecewise >> i) & 1u)
            {
                for (int j = 0; j < P; ++j)
                    if ((s.cacheA[j][b] >> l) & 1u)
                        setPiece (s.piecesA[j], i,
                                  integratePathWithTables (s.Y[j][i], s.Y[j + 1][i], (double) j / (double) P,
                                                           1.0 / (double) P, state.cacheB, model));
            }
        }
        for (int i = c - 1; i >= 0; --i)
        {
            if (! ((constant >> i) & 1u))
                continue;
            const int k = lastHermite<K> (s.hermiteB, i);
            if (k >= 0)
            {
                keepHermite (state.cacheB, s.BS[k + 1][i], s.valueB[k + 1][i], s.slopeB[k + 1][i]);
                break;
            }
        }
        if (constant != 0)
            sumPieces<K> (s.piecesB, lanes, s.MB, constant);
        if (piecewise != 0)
            sumPieces<P> (s.piecesA, lanes, s.MB, piecewise);

        // A silent sample's signal stream is its bias stream.
        if (same != 0)
            for (int i = 0; i < c; ++i)
                if ((same >> i) & 1u)
                    for (int k = 0; k < 4; ++k)
                        s.MA[k][i] = s.MB[k][i];

        brackets (s.MA, lanes, s.combinedA);
        brackets (s.MB, lanes, s.combinedB);
        carried (s.combinedA, c, lanes, state.carryA);
        carried (s.combinedB, c, lanes, state.carryB);
        for (int i = 0; i < c; ++i)
            out[i] = (float) s.combinedA[0][W + i] - (float) s.combinedB[0][W + i];

        for (int i = 0; i < 9; ++i)
        {
            state.xHistory[i] = f.x[9 + c - 1 - i];
            state.biasHistory[i] = f.bias[9 + c - 1 - i];
        }
    }

    // advanceSag for C channels in the 2 C lanes of Q: lane 2 c is channel c's excess follower,
    // lane 2 c + 1 its magnitude follower. What each follows (max(0, feed), min(|feed|, 2)) and
    // where a sub-step must be cut (a strict sign change of the excess feed, a magnitude feed
    // across -2, 0 or 2) need no follower value, so they are found for the whole pass first. A
    // sub-step that a follower takes whole, without its output meeting its input, is the same
    // operations for every lane; the others go through the follower's own step, lane by lane.
    template <class Q, int C>
    static void followerLanes (ShaperKernelState* const (&state)[C], Front* const (&s)[C]) noexcept
    {
        static_assert (Q::width == 2 * C, "two lanes per channel");
        using QV = typename Q::V;
        constexpr int Wq = Q::width;
        const int count = s[0]->count;
        const int steps = count * K;
        alignas (laneBytes<W>) double feed[chunk * K + 1][Wq]; // [0]: the last inputs on entry
        alignas (laneBytes<W>) double level[chunk * K + 1][Wq];
        alignas (laneBytes<W>) double rise[chunk * K][Wq];
        alignas (laneBytes<W>) double values[chunk * K][Wq];
        std::uint32_t cut[chunk * K];
        // Attack and release time, gain and slope gain.
        alignas (laneBytes<W>) double times[6][Wq];
        alignas (laneBytes<W>) double start[Wq];
        for (int c = 0; c < C; ++c)
        {
            const SagFollower* followers[2] = { &state[c]->excessFollower, &state[c]->magnitudeFollower };
            for (int h = 0; h < 2; ++h)
            {
                const FollowerTimes& t = followers[h]->times;
                const int l = 2 * c + h;
                times[0][l] = t.attackTime;
                times[1][l] = t.releaseTime;
                times[2][l] = t.attack.gain;
                times[3][l] = t.release.gain;
                times[4][l] = t.attack.slopeGain;
                times[5][l] = t.release.slopeGain;
                feed[0][l] = followers[h]->lastInput;
                start[l] = followers[h]->value;
            }
            // The feeds: X - sagLevel and X - B at every sub-step end.
            const double sagLevel = state[c]->sagLevel;
            for (int i = 0; i < count; ++i)
                for (int k = 1; k <= K; ++k)
                {
                    const double x = s[c]->X[k * n][i];
                    feed[i * K + k][2 * c] = x - sagLevel;
                    feed[i * K + k][2 * c + 1] = x - s[c]->biasPath[k * n][i];
                }
        }

        const QV zero = Q::set (0.0);
        const QV limit = Q::set (2.0);
        // Each feed's comparisons serve as the next sub-step's `prev` ones.
        const QV first = Q::loadA (feed[0]);
        QV prevLevel = Q::merge (Q::max (first, zero), Q::min (Q::abs (first), limit));
        auto prevBelow = Q::lt (first, zero);
        auto prevAbove = Q::gt (first, zero);
        auto prevNotBelow = Q::ge (first, zero);
        auto prevWithin = Q::ge (limit, Q::abs (first));
        Q::storeA (level[0], prevLevel);
        for (int t = 1; t <= steps; ++t)
        {
            const QV input = Q::loadA (feed[t]);
            const QV magnitude = Q::abs (input);
            const QV inputLevel = Q::merge (Q::max (input, zero), Q::min (magnitude, limit));
            Q::storeA (level[t], inputLevel);
            Q::storeA (rise[t - 1], Q::sub (inputLevel, prevLevel));
            const auto below = Q::lt (input, zero);
            const auto above = Q::gt (input, zero);
            const auto notBelow = Q::ge (input, zero);
            const auto within = Q::ge (limit, magnitude);
            const auto excessCut = Q::either (Q::both (prevBelow, above), Q::both (prevAbove, below));
            const auto magnitudeCut = Q::either (Q::differ (prevNotBelow, notBelow), Q::differ (within, prevWithin));
            cut[t - 1] = Q::bits (Q::merge (excessCut, magnitudeCut));
            prevLevel = inputLevel;
            prevBelow = below;
            prevAbove = above;
            prevNotBelow = notBelow;
            prevWithin = within;
        }

        const QV one = Q::set (1.0);
        const QV attackTime = Q::loadA (times[0]);
        const QV releaseTime = Q::loadA (times[1]);
        const QV attackGain = Q::loadA (times[2]);
        const QV releaseGain = Q::loadA (times[3]);
        const QV attackSlopeGain = Q::loadA (times[4]);
        const QV releaseSlopeGain = Q::loadA (times[5]);
        // Lane numbers, whose comparison with one gives that lane's mask: a follower's own step
        // goes back into its lane in registers rather than through memory, which would hold the
        // next sub-step until the store reaches the cache.
        alignas (laneBytes<W>) double laneNumbers[Wq];
        for (int l = 0; l < Wq; ++l)
            laneNumbers[l] = (double) l;
        const QV lanes = Q::loadA (laneNumbers);
        QV value = Q::loadA (start);
        for (int t = 0; t < steps; ++t)
        {
            const QV from = Q::loadA (level[t]);
            const QV to = Q::loadA (level[t + 1]);
            const QV slope = Q::loadA (rise[t]);
            // A whole sub-step along the line from `from` to `to`.
            const QV gap = Q::sub (from, value);
            const auto attack = Q::either (Q::gt (gap, zero), Q::both (Q::eq (gap, zero), Q::ge (slope, zero)));
            const QV gain = Q::select (attack, attackGain, releaseGain);
            const QV time = Q::select (attack, attackTime, releaseTime);
            const QV endGap = Q::add (Q::mul (Q::sub (one, gain), gap), Q::mul (Q::mul (time, slope), gain));
            const auto meets = Q::either (Q::both (Q::gt (gap, zero), Q::lt (endGap, zero)),
                                          Q::both (Q::lt (gap, zero), Q::gt (endGap, zero)));
            // Both directions' moves, each as the follower forms it, chosen at the end: the
            // direction's comparisons then run beside the arithmetic instead of before it.
            const QV towardAttack = Q::add (value, Q::mul (attackGain, gap));
            const QV towardRelease = Q::add (value, Q::mul (releaseGain, gap));
            const QV moved = Q::select (attack, Q::add (towardAttack, Q::mul (slope, attackSlopeGain)),
                                        Q::add (towardRelease, Q::mul (slope, releaseSlopeGain)));
            // A level input: toward it by the gain of its direction, or already there.
            const QV held = Q::select (Q::eq (value, from), value,
                                       Q::select (Q::gt (from, value), towardAttack, towardRelease));
            const auto flat = Q::eq (from, to);
            QV next = Q::select (flat, held, moved);

            // The cut sub-steps are known before the followers run, so their branch does not
            // wait for the chain of values; only a meeting of output and input does.
            const unsigned cutLanes = cut[t];
            const unsigned meetLanes = Q::bits (meets) & ~Q::bits (flat) & ~cutLanes;
            {
                alignas (laneBytes<W>) double before[Wq];
                const auto put = [&] (int l, double after) {
                    next = Q::select (Q::eq (lanes, Q::set ((double) l)), Q::set (after), next);
                };
                if (cutLanes != 0)
                {
                    Q::storeA (before, value);
                    for (unsigned own = cutLanes; own != 0; own &= own - 1)
                    {
                        const int l = __builtin_ctz (own);
                        put (l, l % 2 == 0 ? excessStepAt (state[l / 2]->excessFollower.times, before[l], feed[t][l],
                                                           feed[t + 1][l])
                                           : magnitudeStepAt (state[l / 2]->magnitudeFollower.times, before[l],
                                                              feed[t][l], feed[t + 1][l]));
                    }
                }
                // A meeting in a whole sub-step goes on from what the lanes found: the levels,
                // the slope and the direction are those the follower's step would find.
                if (meetLanes != 0)
                {
                    Q::storeA (before, value);
                    const unsigned attackLanes = Q::bits (attack);
                    for (unsigned own = meetLanes; own != 0; own &= own - 1)
                    {
                        const int l = __builtin_ctz (own);
                        const SagFollower& follower =
                            l % 2 == 0 ? state[l / 2]->excessFollower : state[l / 2]->magnitudeFollower;
                        put (l, meetingStepAt (follower.times, before[l], level[t][l], rise[t][l],
                                               ((attackLanes >> l) & 1u) != 0));
                    }
                }
            }
            value = next;
            Q::storeA (values[t], value);
        }

        // What the followers end with: the last sub-step's values.
        alignas (laneBytes<W>) double last[Wq];
        Q::storeA (last, value);

        // The sag at every sub-step end; on entry of a sample, the one its predecessor ended with.
        for (int c = 0; c < C; ++c)
        {
            const double excessWeight = state[c]->excessWeight;
            const double magnitudeWeight = state[c]->magnitudeWeight;
            double (&S)[K + 1][chunk] = s[c]->S;
            double sag = magnitudeWeight * start[2 * c + 1] - excessWeight * start[2 * c];
            for (int i = 0; i < count; ++i)
            {
                S[0][i] = sag;
                for (int k = 1; k <= K; ++k)
                {
                    const double (&v)[Wq] = values[i * K + k - 1];
                    sag = magnitudeWeight * v[2 * c + 1] - excessWeight * v[2 * c];
                    S[k][i] = sag;
                }
            }
            state[c]->excessFollower.value = last[2 * c];
            state[c]->excessFollower.lastInput = feed[steps][2 * c];
            state[c]->magnitudeFollower.value = last[2 * c + 1];
            state[c]->magnitudeFollower.lastInput = feed[steps][2 * c + 1];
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

    // The curve's value and slope per segment at x, as valueAndSlope.
    static void valueAndSlope (const SplineSegment* segments, V x, V& value, V& slope) noexcept
    {
        const V u = L::mul (L::add (x, L::set (shaperEdge)), L::set (segmentsPerUnit));
        const auto i = L::segmentIndex (u);
        const V t = L::sub (u, L::toDouble (i));
        V c0, c1, c2, c3;
        L::loadRows (segments, i, 0, c0, c1, c2, c3);
        value = L::add (L::mul (L::add (L::mul (L::add (L::mul (c3, t), c2), t), c1), t), c0);
        slope = L::add (L::mul (L::add (L::mul (L::mul (L::set (3.0), c3), t), L::mul (L::set (2.0), c2)), t), c1);
    }

    // --- the table methods that need no cache, in lanes ------------------------------------
    //
    // integratePathWithTables tries the flat edges, one segment, origin sums, anchored sums and
    // the exact moments in turn. A piece inside [-48, 48) whose ends share a segment takes the
    // one-segment method; a piece inside that is shorter than 0.02 can take neither kind of sums
    // and, unless both ends sit at -48 (a flat edge), ends in the exact moments, which for ends
    // in neighbouring segments are the two partial segments, and with one segment between them
    // also that segment's leaf of the moment tree. Neither reads or writes the cache, so these
    // pieces are gathered by kind and done W at a time, operation for operation as
    // integratePathWithTables, pathSegmentMoments, ShaperModel::moments, partialSegmentMoments,
    // cubicMoments, subrangeMoments and subrangeMomentsAlways do them; the rest go through
    // integratePathWithTables in their order.

    // The last piece of sample i that took the Hermite method, or -1.
    template <int N>
    static int lastHermite (const std::uint32_t (&hermite)[N][blocks], int i) noexcept
    {
        for (int j = N - 1; j >= 0; --j)
            if ((hermite[j][i / W] >> (i % W)) & 1u)
                return j;
        return -1;
    }

    // W queue entries of 16 bits side by side in one integer, the first in the lowest bits (the
    // lowest address on this little-endian target): one store appends all W.
    using QueueSlots = std::conditional_t<
        W == 8, unsigned __int128,
        std::conditional_t<W == 4, std::uint64_t, std::conditional_t<W == 2, std::uint32_t, std::uint16_t>>>;
    static_assert (sizeof (QueueSlots) == W * sizeof (std::uint16_t), "one 16-bit slot per lane");
    static_assert (std::endian::native == std::endian::little, "the first slot at the lowest address");
    // A position in every slot.
    static constexpr QueueSlots everySlot = [] {
        QueueSlots slots = 0;
        for (int l = 0; l < W; ++l)
            slots = (QueueSlots) (slots | ((QueueSlots) 1 << (16 * l)));
        return slots;
    }();

    // For each mask of W lanes, its set lanes in order (the slots past them 0) and their number.
    struct LaneOrder
    {
        QueueSlots lanes[1 << W];
        std::uint8_t count[1 << W];
    };
    static constexpr LaneOrder makeLaneOrder() noexcept
    {
        LaneOrder order {};
        for (unsigned m = 0; m < (1u << W); ++m)
        {
            int n = 0;
            for (int l = 0; l < W; ++l)
                if ((m >> l) & 1u)
                    order.lanes[m] = (QueueSlots) (order.lanes[m] | ((QueueSlots) l << (16 * n++)));
            order.count[m] = (std::uint8_t) n;
        }
        return order;
    }
    static constexpr LaneOrder laneOrder = makeLaneOrder();

    // The pieces of the samples in `active` (bit i) that the Hermite method declined (all their
    // pieces without `hermite`): those no cache can touch done here, in lanes, into `pieces`;
    // the others marked in `cache` for integratePathWithTables. Bit i of the result: sample i has
    // pieces marked.
    // everyHermite (with hermite) lets a block whose active samples took the Hermite method for
    // every piece be passed over whole.
    template <int N>
    static std::uint32_t declinedPieces (const Tables& tables, const double (&points)[N + 1][chunk], int lanes,
                                std::uint32_t active, const std::uint32_t (*hermite)[N][blocks],
                                const std::uint32_t* everyHermite, double (&pieces)[N][4][chunk],
                                std::uint32_t (&cache)[N][blocks]) noexcept
    {
        constexpr unsigned full = (1u << W) - 1u;
        const V edge = L::set (shaperEdge);
        const V lowEdge = L::set (-shaperEdge);
        const V perUnit = L::set (segmentsPerUnit);
        std::uint32_t marked = 0;
        // Pieces of each kind (one, two, three segments), by j chunk + i.
        // (The queued pieces are computed lane by lane, each on its own, so their order is free.)
        std::uint16_t queue[3][N * chunk + W];
        int queued[3] = { 0, 0, 0 };
        for (int i = 0; i < lanes; i += W)
        {
            const int b = i / W;
            if (everyHermite != nullptr && ((active >> i) & full & ~everyHermite[b]) == 0)
            {
                for (int j = 0; j < N; ++j)
                    cache[j][b] = 0;
                continue;
            }
            for (int j = 0; j < N; ++j)
            {
                unsigned declined = (active >> i) & full;
                if (hermite != nullptr)
                    declined &= ~(*hermite)[j][b];
                cache[j][b] = 0;
                if (declined == 0)
                    continue;
                const V G = L::loadA (&points[j][i]);
                const V F = L::loadA (&points[j + 1][i]);
                const unsigned inside = L::bits (L::both (L::both (L::ge (G, lowEdge), L::lt (G, edge)),
                                                          L::both (L::ge (F, lowEdge), L::lt (F, edge))));
                const unsigned flat = L::bits (L::both (L::le (G, lowEdge), L::le (F, lowEdge)));
                const V segmentG = L::toDouble (L::segmentIndex (L::mul (L::add (G, edge), perUnit)));
                const V segmentF = L::toDouble (L::segmentIndex (L::mul (L::add (F, edge), perUnit)));
                const V lo = L::min (G, F);
                const V hi = L::select (L::lt (G, F), F, G);
                // Below 47.9 the upper end's segment is also the one ShaperModel::moments ends in.
                const unsigned shortPiece =
                    L::bits (L::both (L::lt (L::sub (hi, lo), L::set (0.02)), L::lt (hi, L::set (47.9))));
                const V apart = L::sub (L::select (L::lt (G, F), segmentF, segmentG), L::select (L::lt (G, F), segmentG, segmentF));
                const unsigned pure = declined & inside & ~flat;
                const unsigned one = pure & L::bits (L::eq (segmentG, segmentF));
                const unsigned two = pure & ~one & shortPiece & L::bits (L::eq (apart, L::set (1.0)));
                const unsigned three = pure & ~one & shortPiece & L::bits (L::eq (apart, L::set (2.0)));
                cache[j][b] = declined & ~(one | two | three);
                marked |= cache[j][b] << i;

                // Appended without a branch: all W slots written at once, the count moved by the
                // number of lanes, none for a kind no lane has (whether a kind has lanes here
                // depends on the signal and is poorly predicted). No slot carries into the next:
                // every position is below N chunk + W.
                const QueueSlots at = (QueueSlots) ((QueueSlots) (j * chunk + i) * everySlot);
                const unsigned kinds[3] = { one, two, three };
                for (int kind = 0; kind < 3; ++kind)
                {
                    const QueueSlots slots = (QueueSlots) (at + laneOrder.lanes[kinds[kind]]);
                    __builtin_memcpy (&queue[kind][queued[kind]], &slots, sizeof slots);
                    queued[kind] += laneOrder.count[kinds[kind]];
                }
            }
        }

        // The queued pieces, W at a time; lanes past the last piece repeat it, so that they
        // compute and store that piece's own values again and no lane needs a test.
        for (int kind = 0; kind < 3; ++kind)
        {
            if (queued[kind] > 0)
                for (int l = 0; l < W; ++l)
                    queue[kind][queued[kind] + l] = queue[kind][queued[kind] - 1];
            // The lanes are put together and taken apart in registers: lanes written one by one
            // and read back as a vector (or the reverse) would wait for the stores to reach the
            // cache, since no single store holds the whole load.
            for (int first = 0; first < queued[kind]; first += W)
            {
                const std::uint16_t* at = &queue[kind][first];
                // Piece j of sample i is at j chunk + i; its end point one row further on.
                const double* row = &points[0][0];
                const V G = L::lanes ([&] (int l) { return row[at[l]]; });
                const V F = L::lanes ([&] (int l) { return row[at[l] + chunk]; });
                V m[4];
                if (kind == 0)
                    oneSegmentMoments (tables.segments, G, F, m);
                else if (kind == 1)
                    spanMoments<0> (tables, G, F, m);
                else
                    spanMoments<1> (tables, G, F, m);
                subrangeMoments (m, L::lanes ([&] (int l) { return (double) (at[l] / chunk) / (double) N; }),
                                 L::set (1.0 / (double) N));
                for (int k = 0; k < 4; ++k)
                    L::storeLanes (m[k], [&] (int l) { return &pieces[at[l] / chunk][k][at[l] % chunk]; });
            }
        }
        return marked;
    }

    static void cubicMoments (V q0, V q1, V q2, V q3, V (&m)[4]) noexcept
    {
        // Division by 1, 2 and 4 is exact: as the multiplications the compiler makes of them.
        const V half = L::set (0.5);
        const V quarter = L::set (0.25);
        const V third = L::set (3.0);
        const V fifth = L::set (5.0);
        const V sixth = L::set (6.0);
        const V seventh = L::set (7.0);
        m[0] = L::add (L::add (L::add (q0, L::mul (q1, half)), L::div (q2, third)), L::mul (q3, quarter));
        m[1] = L::add (L::add (L::add (L::mul (q0, half), L::div (q1, third)), L::mul (q2, quarter)), L::div (q3, fifth));
        m[2] = L::add (L::add (L::add (L::div (q0, third), L::mul (q1, quarter)), L::div (q2, fifth)), L::div (q3, sixth));
        m[3] = L::add (L::add (L::add (L::mul (q0, quarter), L::div (q1, fifth)), L::div (q2, sixth)), L::div (q3, seventh));
    }

    // pathSegmentMoments: a segment's cubic along a path from local coordinate u0, du long.
    static void segmentCubicMoments (V c0, V c1, V c2, V c3, V u0, V du, V (&m)[4]) noexcept
    {
        const V c3x3 = L::mul (L::set (3.0), c3);
        const V p0 = L::add (L::mul (L::add (L::mul (L::add (L::mul (c3, u0), c2), u0), c1), u0), c0);
        const V p1 = L::mul (L::add (L::mul (L::add (L::mul (L::set (2.0), c2), L::mul (c3x3, u0)), u0), c1), du);
        const V du2 = L::mul (du, du);
        const V p2 = L::mul (L::add (L::mul (c3x3, u0), c2), du2);
        const V p3 = L::mul (c3, L::mul (du2, du));
        cubicMoments (p0, p1, p2, p3, m);
    }

    // The one-segment method.
    static void oneSegmentMoments (const SplineSegment* segments, V G, V F, V (&m)[4]) noexcept
    {
        const V u = L::mul (L::add (G, L::set (shaperEdge)), L::set (segmentsPerUnit));
        const auto i = L::segmentIndex (u);
        V c0, c1, c2, c3;
        L::loadRows (segments, i, 0, c0, c1, c2, c3);
        segmentCubicMoments (c0, c1, c2, c3, L::sub (u, L::toDouble (i)), L::mul (L::sub (F, G), L::set (segmentsPerUnit)), m);
    }

    // partialSegmentMoments: the segment's cubic over the part from D, W segment widths long.
    static void partialMoments (V c0, V c1, V c2, V c3, V D, V Wd, V (&m)[4]) noexcept
    {
        const V c3x3 = L::mul (L::set (3.0), c3);
        const V q0 = L::add (L::mul (L::add (L::mul (L::add (L::mul (c3, D), c2), D), c1), D), c0);
        const V q1 = L::mul (Wd, L::add (L::mul (L::add (L::mul (c3x3, D), L::mul (L::set (2.0), c2)), D), c1));
        const V W2 = L::mul (Wd, Wd);
        const V q2 = L::mul (W2, L::add (c2, L::mul (c3x3, D)));
        const V q3 = L::mul (L::mul (W2, Wd), c3);
        cubicMoments (q0, q1, q2, q3, m);
    }

    // subrangeMomentsAlways.
    static void placed (const V (&mu)[4], V S, V Wd, V (&out)[4]) noexcept
    {
        const V S2 = L::mul (S, S);
        const V W2 = L::mul (Wd, Wd);
        const V two = L::set (2.0);
        const V three = L::set (3.0);
        out[0] = L::mul (Wd, mu[0]);
        out[1] = L::mul (Wd, L::add (L::mul (S, mu[0]), L::mul (Wd, mu[1])));
        out[2] = L::mul (Wd, L::add (L::add (L::mul (S2, mu[0]), L::mul (L::mul (L::mul (two, S), Wd), mu[1])),
                                     L::mul (W2, mu[2])));
        out[3] = L::mul (Wd, L::add (L::add (L::add (L::mul (L::mul (S2, S), mu[0]), L::mul (L::mul (L::mul (three, S2), Wd), mu[1])),
                                             L::mul (L::mul (L::mul (three, S), W2), mu[2])),
                                     L::mul (L::mul (W2, Wd), mu[3])));
    }

    // subrangeMoments: unchanged for the whole interval, placed otherwise.
    static void subrangeMoments (V (&m)[4], V start, V width) noexcept
    {
        V out[4];
        placed (m, start, width, out);
        const auto whole = L::both (L::eq (start, L::zero()), L::eq (width, L::set (1.0)));
        for (int k = 0; k < 4; ++k)
            m[k] = L::select (whole, m[k], out[k]);
    }

    // ShaperModel::moments of a piece inside [-48, 48) with its ends `whole` segments apart (0:
    // neighbours, 1: one segment between, which the moment tree's greedy blocks cover with that
    // segment's leaf): the partial lower segment, the leaf, the partial upper segment, mirrored
    // when the piece falls.
    template <int whole>
    static void spanMoments (const Tables& tables, V a, V b, V (&M)[4]) noexcept
    {
        const V lo = L::min (a, b);
        const V hi = L::select (L::lt (a, b), b, a);
        const V e = L::div (L::set (1.0), L::sub (hi, lo));
        const V perUnit = L::set (segmentsPerUnit);
        const V step = L::set (segmentWidth);
        const V edge = L::set (shaperEdge);
        // m = min(hi, 48) and o = max(lo, -48) are hi and lo themselves here.
        const auto i = L::segmentIndex (L::mul (L::add (lo, edge), perUnit));
        const V index = L::toDouble (i);
        const V xi = L::sub (L::mul (index, step), edge);
        const V segmentEnd = L::add (xi, step);
        const V w = L::min (segmentEnd, hi);
        V c0, c1, c2, c3;
        L::loadRows (tables.segments, i, 0, c0, c1, c2, c3);
        V part[4];
        partialMoments (c0, c1, c2, c3, L::mul (L::sub (lo, xi), perUnit), L::mul (L::sub (w, lo), perUnit), part);
        V first[4];
        placed (part, L::mul (L::sub (lo, lo), e), L::mul (L::sub (w, lo), e), first);
        for (int k = 0; k < 4; ++k)
            M[k] = L::add (L::zero(), first[k]);

        if (whole == 1)
        {
            // The leaf of segment t = i + 1, one segment wide; the piece always reaches past it.
            const V xt = L::sub (L::mul (L::add (index, L::set (1.0)), step), edge);
            V leaf[4];
            L::loadRows (tables.tree, i, momentTreeLeaves + 1, leaf[0], leaf[1], leaf[2], leaf[3]);
            V middle[4];
            placed (leaf, L::mul (L::sub (xt, lo), e), L::div (L::mul (L::set (1.0), e), perUnit), middle);
            for (int k = 0; k < 4; ++k)
                M[k] = L::add (M[k], middle[k]);
        }

        // The upper segment E = i + 1 + whole, when the piece reaches past its start.
        const V xE = L::sub (L::mul (L::add (index, L::set (1.0 + whole)), step), edge);
        const auto upper = L::both (L::gt (hi, w), L::gt (hi, xE));
        L::loadRows (tables.segments, i, 1 + whole, c0, c1, c2, c3);
        partialMoments (c0, c1, c2, c3, L::zero(), L::mul (L::sub (hi, xE), perUnit), part);
        V second[4];
        placed (part, L::mul (L::sub (xE, lo), e), L::mul (L::sub (hi, xE), e), second);
        for (int k = 0; k < 4; ++k)
            M[k] = L::select (upper, L::add (M[k], second[k]), M[k]);

        const V two = L::set (2.0);
        const V three = L::set (3.0);
        const V mirrored[4] = { M[0], L::sub (M[0], M[1]), L::add (L::sub (M[0], L::mul (two, M[1])), M[2]),
                                L::sub (L::add (L::sub (M[0], L::mul (three, M[1])), L::mul (three, M[2])), M[3]) };
        const auto falls = L::gt (a, b);
        for (int k = 0; k < 4; ++k)
            M[k] = L::select (falls, mirrored[k], M[k]);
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

    // Whether two passes' nine history taps are the same bits (signed zeros and NaNs included).
    static bool sameBits (const double* a, const double* b) noexcept
    {
        std::uint64_t differ = 0;
        for (int t = 0; t < 9; ++t)
            differ |= __builtin_bit_cast (std::uint64_t, a[t]) ^ __builtin_bit_cast (std::uint64_t, b[t]);
        return differ == 0;
    }

    // The sag, linear inside each sub-step, added to the signal path, the moving bias path and
    // the constant bias.
    static void sagPoints (const Front& f, Scratch& s, int lanes, bool moving) noexcept
    {
        const double (*const B)[chunk] = f.biasPath;
        for (int i = 0; i < lanes; i += W)
        {
            for (int k = 1; k <= K; ++k)
            {
                const V from = L::loadA (&f.S[k - 1][i]);
                const V rise = L::sub (L::loadA (&f.S[k][i]), from);
                for (int r = 0; r < n; ++r)
                {
                    const int j = (k - 1) * n + r;
                    const V sag = r == 0 ? from : L::add (from, L::mul (rise, L::set ((double) r / (double) n)));
                    L::storeA (&s.G[j][i], L::add (L::loadA (&f.X[j][i]), sag));
                    if (moving)
                        L::storeA (&s.Y[j][i], L::add (L::loadA (&B[j][i]), sag));
                }
            }
            const V end = L::loadA (&f.S[K][i]);
            L::storeA (&s.G[P][i], L::add (L::loadA (&f.X[P][i]), end));
            if (moving)
                L::storeA (&s.Y[P][i], L::add (L::loadA (&B[P][i]), end));
            const V bias = L::load (&f.bias[9 + i]);
            for (int k = 0; k <= K; ++k)
                L::storeA (&s.BS[k][i], L::add (bias, L::loadA (&f.S[k][i])));
        }
    }

    // Every piece of a stream of N pieces per sample by the Hermite method, whether or not the
    // method applies: bit l of hermite[j][b] says whether it does for piece j of sample b W + l.
    // `chained`: each sample's first point is its predecessor's last, bit for bit, or gives the
    // same value and slope, so they are taken from there: in the signal stream the same tap and
    // the same sag; in the constant bias stream, for every sample whose bias is constant (the
    // only ones whose pieces of that stream count), an equal bias and the same sag.
    template <int N, bool chained>
    static void hermitePieces (const SplineSegment* segments, const double (&points)[N + 1][chunk], int lanes,
                               std::uint32_t (&hermite)[N][blocks], std::uint32_t (&everyHermite)[blocks],
                               double (&pieces)[N][4][chunk], double (&value)[N + 1][chunk],
                               double (&slope)[N + 1][chunk]) noexcept
    {
        for (int i = 0; i < lanes; i += W)
            for (int j = chained && i > 0 ? 1 : 0; j <= N; ++j)
            {
                V f, df;
                valueAndSlope (segments, L::loadA (&points[j][i]), f, df);
                L::storeA (&value[j][i], f);
                L::storeA (&slope[j][i], df);
            }
        if (chained)
            for (int i = W; i < lanes; i += W)
            {
                L::storeA (&value[0][i], L::load (&value[N][i - 1]));
                L::storeA (&slope[0][i], L::load (&slope[N][i - 1]));
            }

        const double (*rows)[W] = wideRows<W, N>.v;
        const V edge = L::set (shaperEdge);
        const V lowest = L::set (0.045);
        const V ratio = L::set (0.18);
        const V margin = L::set (0.25);
        const V perUnit = L::set (segmentsPerUnit);
        constexpr unsigned full = (1u << W) - 1u;
        for (int i = 0; i < lanes; i += W)
        {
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

                const V fG = L::loadA (&value[j][i]);
                const V fF = L::loadA (&value[j + 1][i]);
                const V span = L::mul (perUnit, delta);
                const V tangentG = L::mul (span, L::loadA (&slope[j][i]));
                const V tangentF = L::mul (span, L::loadA (&slope[j + 1][i]));
                for (int k = 0; k < 4; ++k)
                {
                    const double (*w)[W] = rows + (j * 4 + k) * 4;
                    const V m = L::add (L::add (L::mul (tangentF, L::loadA (w[3])), L::mul (fF, L::loadA (w[1]))),
                                        L::add (L::mul (tangentG, L::loadA (w[2])), L::mul (fG, L::loadA (w[0]))));
                    L::storeA (&pieces[j][k][i], m);
                }
            }
            everyHermite[i / W] = every;
        }
    }

    // ShaperModel::polylineMoments for every sample in lanes: bit i of `fits` says whether all
    // of sample i's points lie in one segment, and then M holds its moments.
    static void polylines (const SplineSegment* segments, const double (&Y)[P + 1][chunk], int lanes,
                           std::uint32_t& fits, double (&M)[4][chunk]) noexcept
    {
        const V edge = L::set (shaperEdge);
        const V lowEdge = L::set (-shaperEdge);
        const V perUnit = L::set (segmentsPerUnit);
        fits = 0;
        for (int i = 0; i < lanes; i += W)
        {
            // A point's segment never falls as the point rises (every step to it is monotonic),
            // so all points lie in [-48, 48) and in one segment exactly when no point is NaN,
            // the lowest and the highest lie in that range and share a segment.
            const V first = L::loadA (&Y[0][i]);
            const auto segment = L::segmentIndex (L::mul (L::add (first, edge), perUnit));
            const V at = L::toDouble (segment);
            V lowest = first;
            V highest = first;
            auto ordered = L::eq (first, first);
            for (int j = 1; j <= P; ++j)
            {
                const V y = L::loadA (&Y[j][i]);
                lowest = L::min (lowest, y);
                highest = L::max (highest, y);
                ordered = L::both (ordered, L::eq (y, y));
            }
            const V lowSegment = L::toDouble (L::segmentIndex (L::mul (L::add (lowest, edge), perUnit)));
            const V highSegment = L::toDouble (L::segmentIndex (L::mul (L::add (highest, edge), perUnit)));
            const auto inside = L::both (L::both (ordered, L::eq (lowSegment, highSegment)),
                                         L::both (L::ge (lowest, lowEdge), L::lt (highest, edge)));
            const unsigned bits = L::bits (inside);
            fits |= bits << i;
            if (bits == 0)
                continue;

            V c0, c1, c2, c3;
            L::loadRows (segments, segment, 0, c0, c1, c2, c3);
            V sum[4] = { L::zero(), L::zero(), L::zero(), L::zero() };
            for (int j = 0; j < P; ++j)
            {
                const V y = L::loadA (&Y[j][i]);
                const V u0 = L::sub (L::mul (L::add (y, edge), perUnit), at);
                const V du = L::mul (L::sub (L::loadA (&Y[j + 1][i]), y), perUnit);
                V q[4];
                segmentCubicMoments (c0, c1, c2, c3, u0, du, q);
                const double jj = (double) j;
                sum[0] = L::add (sum[0], q[0]);
                sum[1] = L::add (sum[1], L::add (L::mul (L::set (jj), q[0]), q[1]));
                sum[2] = L::add (sum[2], L::add (L::add (L::mul (L::set (jj * jj), q[0]), L::mul (L::set (2.0 * jj), q[1])), q[2]));
                sum[3] = L::add (sum[3], L::add (L::add (L::add (L::mul (L::set (jj * jj * jj), q[0]),
                                                                 L::mul (L::set (3.0 * jj * jj), q[1])),
                                                         L::mul (L::set (3.0 * jj), q[2])),
                                                 q[3]));
            }
            constexpr double n1 = 1.0 / P;
            constexpr double n2 = n1 * n1;
            constexpr double n3 = n2 * n1;
            constexpr double n4 = n3 * n1;
            L::storeA (&M[0][i], L::mul (sum[0], L::set (n1)));
            L::storeA (&M[1][i], L::mul (sum[1], L::set (n2)));
            L::storeA (&M[2][i], L::mul (sum[2], L::set (n3)));
            L::storeA (&M[3][i], L::mul (sum[3], L::set (n4)));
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
                    alignas (laneBytes<W>) double lane[W];
                    L::storeA (lane, sum);
                    for (int l = 0; l < W; ++l)
                        if ((keep >> (i + l)) & 1u)
                            M[k][i + l] = lane[l];
                }
            }
    }

    // The four brackets of the B-spline combination: this output's share and the shares owed to
    // the next three, before the carries are added.
    static void brackets (const double (&M)[4][chunk], int lanes, double (&out)[4][W + chunk]) noexcept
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
            L::storeA (&out[0][W + i], L::div (L::sub (L::add (L::sub (m0, m1x3), m2x3), m3), six));
            L::storeA (&out[1][W + i], L::div (L::add (L::sub (L::mul (four, m0), L::mul (six, m2)), m3x3), six));
            L::storeA (&out[2][W + i], L::div (L::sub (L::add (L::add (m0, m1x3), m2x3), m3x3), six));
            L::storeA (&out[3][W + i], L::div (m3, six));
        }
    }

    // The carries of the B-spline combination across the pass. Sample i's output is
    // b0_i + carry0 with carry0 = b1_{i-1} + carry1, carry1 = b2_{i-2} + carry2 and carry2 =
    // b3_{i-3}: the same sums are b2 plus b3 one sample back, then b1 plus that one sample
    // back, then b0 plus that one sample back, with the carries on entry in front. Each vector
    // of samples takes all three levels at once, the sample before its first from the vector
    // before it in registers (reading it back from memory at an offset of one sample would
    // wait for the stores just made). The carries left are the last sample's brackets and sums.
    static void carried (double (&b)[4][W + chunk], int c, int lanes, double (&carry)[3]) noexcept
    {
        V before3 = L::set (carry[2]);
        V before2 = L::set (carry[1]);
        V before1 = L::set (carry[0]);
        for (int i = 0; i < lanes; i += W)
        {
            const V b3 = L::loadA (&b[3][W + i]);
            const V b2 = L::add (L::loadA (&b[2][W + i]), L::shiftIn (before3, b3));
            const V b1 = L::add (L::loadA (&b[1][W + i]), L::shiftIn (before2, b2));
            L::storeA (&b[0][W + i], L::add (L::loadA (&b[0][W + i]), L::shiftIn (before1, b1)));
            L::storeA (&b[2][W + i], b2);
            L::storeA (&b[1][W + i], b1);
            before3 = b3;
            before2 = b2;
            before1 = b1;
        }
        carry[0] = b[1][W + c - 1];
        carry[1] = b[2][W + c - 1];
        carry[2] = b[3][W + c - 1];
    }
};

// The table of the nine pairs for a lane type.
template <class L>
constexpr RunBodies runBodies() noexcept
{
    return { { { &KernelRun<L, 16, 4>::run, &KernelRun<L, 16, 2>::run, &KernelRun<L, 16, 1>::run },
               { &KernelRun<L, 8, 4>::run, &KernelRun<L, 8, 2>::run, &KernelRun<L, 8, 1>::run },
               { &KernelRun<L, 4, 4>::run, &KernelRun<L, 4, 2>::run, &KernelRun<L, 4, 1>::run } },
             { { &KernelRun<L, 16, 4>::runChannels, &KernelRun<L, 16, 2>::runChannels, &KernelRun<L, 16, 1>::runChannels },
               { &KernelRun<L, 8, 4>::runChannels, &KernelRun<L, 8, 2>::runChannels, &KernelRun<L, 8, 1>::runChannels },
               { &KernelRun<L, 4, 4>::runChannels, &KernelRun<L, 4, 2>::runChannels, &KernelRun<L, 4, 1>::runChannels } },
             { { &KernelRun<L, 16, 4>::runInstances, &KernelRun<L, 16, 2>::runInstances, &KernelRun<L, 16, 1>::runInstances },
               { &KernelRun<L, 8, 4>::runInstances, &KernelRun<L, 8, 2>::runInstances, &KernelRun<L, 8, 1>::runInstances },
               { &KernelRun<L, 4, 4>::runInstances, &KernelRun<L, 4, 2>::runInstances, &KernelRun<L, 4, 1>::runInstances } } };
}

} // namespace brindlow::kernelrun
