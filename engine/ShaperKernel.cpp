/*
 * Turns each oversampled sample into shaper output by integrating the style's model along two
 * paths and taking the difference: the operand path plus the sag, and the bias path plus the same
 * sag. Each sample's paths come from ten taps: the nine kept in the state's histories and the new
 * value. The two sag followers step once per sub-step. Each stream's piece moments are folded with
 * that stream's own carries into a cubic B-spline output. configure primes the state for a static
 * bias, and the select functions map point count, sub-step count and SIMD level to a per-sample
 * loop or to batched run bodies.
 */
#include "ShaperKernel.h"

#include "PathIntegration.h"
#include "ShaperKernelRun.h"
#include "TrajectoryWeights.h"

#include <cmath>

namespace brindlow
{

// Returns to an all-zero stream with no model. It does not set the static-bias steady state that
// configure sets, and it leaves the follower times, weights and sub-step count as they were.
void ShaperKernelState::reset() noexcept
{
    for (double& v : xHistory)
        v = 0.0;
    for (double& v : biasHistory)
        v = 0.0;
    for (int i = 0; i < 3; ++i)
        carryA[i] = carryB[i] = 0.0;
    excessFollower.value = excessFollower.lastInput = 0.0;
    magnitudeFollower.value = magnitudeFollower.lastInput = 0.0;
    cacheA.clear();
    cacheB.clear();
    model = nullptr;
}

void ShaperKernelState::configure (const StyleRecord& style, const DroopCorrection& droop, double fsOS,
                                   double staticBias, const ShaperModel* styleModel) noexcept
{
    quadPoints = droop.quadPoints;
    quality = droop.qualityIndex;
    // The times below are counted in sub-steps, so configure must run again whenever fsOS or the
    // sub-step count changes.
    subSteps = kernelSubSteps (fsOS);

    sagLevel = (double) style.sagLevel;
    excessWeight = (double) style.excessWeight;
    magnitudeWeight = (double) style.magnitudeWeight;
    // Sub-steps per second, which turns the style's seconds into sub-steps. For example, with 2
    // sub-steps at an fsOS of 192000 the rate is 384000, so a 1 ms attack becomes 384 sub-steps.
    const double rate = (double) subSteps * fsOS;
    excessAttackTime = rate * (double) style.excessAttackSeconds;
    excessReleaseTime = rate * (double) style.excessReleaseSeconds;
    magnitudeAttackTime = rate * (double) style.magnitudeAttackSeconds;
    magnitudeReleaseTime = rate * (double) style.magnitudeReleaseSeconds;
    setFollowerTimes (excessFollower.times, excessAttackTime, excessReleaseTime);
    setFollowerTimes (magnitudeFollower.times, magnitudeAttackTime, magnitudeReleaseTime);

    // Steady state of a silent input at the static bias u.
    const double u = staticBias;
    // Fills all nine taps of both histories with u, so the first sample's paths begin flat at the
    // bias instead of ramping up from zero.
    for (int i = 0; i < 9; ++i)
        xHistory[i] = biasHistory[i] = u;
    // A follower fed the constant max(0, u - sagLevel) settles there. For example, u = 0.3 with
    // sagLevel 0.5 gives excess 0 and last input -0.2.
    const double excess = u - sagLevel > 0.0 ? u - sagLevel : 0.0;
    excessFollower.value = excess;
    // The last input is stored unclamped so that the next excessStep can see a sign change and
    // split its sub-step at the crossing.
    excessFollower.lastInput = u - sagLevel;
    // Operand equals bias at rest, so the magnitude feed X - B is zero.
    magnitudeFollower.value = magnitudeFollower.lastInput = 0.0;
    // The model's value where the settled sag puts the operand: the magnitude term is zero, so the
    // sag is -excessWeight * excess. With no model L is 0.
    const double L = styleModel != nullptr ? styleModel->value (u - excessWeight * excess) : 0.0;
    // Steady-state carries of a constant stream of value L.
    carryB[0] = 23.0 * L / 24.0;
    carryB[1] = L / 2.0;
    carryB[2] = L / 24.0;
    // At rest the operand path and the bias path coincide, so both streams start equal and outA -
    // outB starts at 0.
    for (int i = 0; i < 3; ++i)
        carryA[i] = carryB[i];
    model = styleModel;
    // The Hermite caches hold values and slopes of the previous model, so they must not survive a
    // model change.
    cacheA.clear();
    cacheB.clear();
}

namespace
{
// One value per operation: the run-at-once kernel without vector instructions.
struct ScalarLanes
{
    // One lane. The KernelRun template reads this width to size its passes.
    static constexpr int width = 1;
    using V = double;
    using M = bool;

    static V load (const double* p) noexcept { return *p; }
    static void store (double* p, V v) noexcept { *p = v; }
    static V loadA (const double* p) noexcept { return *p; }
    static void storeA (double* p, V v) noexcept { *p = v; }
    static V set (double v) noexcept { return v; }
    static V zero() noexcept { return 0.0; }
    static V add (V a, V b) noexcept { return a + b; }
    static V sub (V a, V b) noexcept { return a - b; }
    static V mul (V a, V b) noexcept { return a * b; }
    static V div (V a, V b) noexcept { return a / b; }
    static V abs (V a) noexcept { return std::fabs (a); }
    static V min (V a, V b) noexcept { return a < b ? a : b; }
    static V max (V a, V b) noexcept { return a > b ? a : b; }
    static M eq (V a, V b) noexcept { return a == b; }
    static M lt (V a, V b) noexcept { return a < b; }
    static M le (V a, V b) noexcept { return a <= b; }
    static M ge (V a, V b) noexcept { return a >= b; }
    static M both (M a, M b) noexcept { return a && b; }
    // A one-lane mask gives only bit 0.
    static unsigned bits (M m) noexcept { return m ? 1u : 0u; }

    static M gt (V a, V b) noexcept { return a > b; }
    static V select (M m, V a, V b) noexcept { return m ? a : b; }

    using I = int;

    // The model segment of u, through clampedIndex bounded by the last segment index.
    static I segmentIndex (V u) noexcept { return clampedIndex (u, shaperSegmentCount - 1); }
    static V toDouble (I i) noexcept { return (double) i; }
    template <class F>
    static V lanes (F f) noexcept
    {
        // Calls f for lane 0 alone.
        return f (0);
    }
    template <class F>
    static void storeLanes (V v, F at) noexcept
    {
        *at (0) = v;
    }
    // The value before b, for shifted sums.
    static V shiftIn (V a, V) noexcept { return a; }

    template <typename Row>
    static void loadRows (const Row* rows, I i, int offset, V& c0, V& c1, V& c2, V& c3) noexcept
    {
        // The static_assert lets a row be read as four consecutive doubles through the cast below.
        static_assert (sizeof (Row) == 4 * sizeof (double));
        const double* r = reinterpret_cast<const double*> (rows + i + offset);
        c0 = r[0];
        c1 = r[1];
        c2 = r[2];
        c3 = r[3];
    }
};

// The stream's integral against the four cubic B-spline pieces: this output and what the next
// three outputs are owed.
template <int P, int K>
double combine (const Moments& M, double (&carry)[3]) noexcept
{
    // The per-sample kernel uses the same combine arithmetic as the batched scalar bodies built
    // from ScalarLanes.
    return kernelrun::KernelRun<ScalarLanes, P, K>::combine (M.m0, M.m1, M.m2, M.m3, carry);
}

// Point j of a path from the ten taps, oldest first.
template <int P>
double pathPoint (const double (&W)[10][P + 1], const double (&taps)[10], int j) noexcept
{
    // Column j of the quality's weight table applied to the ten taps.
    double sum = 0.0;
    for (int i = 0; i < 10; ++i)
        sum += W[i][j] * taps[i];
    return sum;
}

// The whole path; its ends are taps 4 and 5 themselves.
template <int P>
void buildPath (const double (&W)[10][P + 1], const double (&taps)[10], double (&path)[P + 1]) noexcept
{
    // The ends are exact taps, so paths join across samples: this sample's end taps[5] becomes
    // taps[4] of the next sample after the histories shift.
    path[0] = taps[4];
    path[P] = taps[5];
    for (int j = 1; j < P; ++j)
        path[j] = pathPoint<P> (W, taps, j);
}
} // namespace

template <int P, int K>
float ShaperKernel (ShaperKernelState& state, double x, double bias, const ShaperModel* model) noexcept
{
    // n is the number of path points per sub-step. For example, P 16 and K 4 give n = 4, with
    // sub-step ends at points 4, 8, 12 and 16.
    static_assert (P % K == 0, "sub-steps split the path points evenly");
    constexpr int n = P / K;

    // No model (its build failed): the engine passes its dry signal instead; keep silent.
    if (model == nullptr)
        return 0.0f;
    const ShaperModel& m = *model;

    // biasConstant holds when all nine stored biases equal the new one. same also needs every
    // tap's operand to equal its bias, so the operand path equals the bias path.
    bool biasConstant = true;
    bool same = x == bias;
    for (int i = 0; i < 9; ++i)
    {
        biasConstant = biasConstant && state.biasHistory[i] == bias;
        same = same && state.xHistory[i] == state.biasHistory[i];
    }

    double v[10];
    double w[10];
    for (int i = 0; i < 9; ++i)
    {
        // The histories are newest first, while the taps run oldest first: v[0] is xHistory[8] and
        // v[9] is the new x.
        v[i] = state.xHistory[8 - i];
        w[i] = state.biasHistory[8 - i];
    }
    v[9] = x;
    w[9] = bias;

    // Out-of-range quality values are pinned to 0..2, the rows of the weight table.
    const int q = state.quality < 0 ? 0 : (state.quality > 2 ? 2 : state.quality);
    const auto& W = trajectoryWeights<P>.w[q];
    double X[P + 1];
    double B[P + 1];
    buildPath<P> (W, v, X);
    // B[0] and the inner points stay unset here. Only B[k * n] for k from 1 to K is read later, by
    // the magnitude feed.
    if (biasConstant)
    {
        // Only the sub-step ends feed the magnitude follower; the rest of the path is unused.
        for (int k = 1; k < K; ++k)
            B[k * n] = pathPoint<P> (W, w, k * n);
        B[P] = w[5];
    }
    else
        buildPath<P> (W, w, B);

    // Sag: both followers advance once per sub-step; the shift is linear inside a sub-step.
    SagFollower& excess = state.excessFollower;
    SagFollower& magnitude = state.magnitudeFollower;
    double S[P + 1];
    // Computed from the followers' values before this sample's steps, so it equals the previous
    // sample's S[P].
    S[0] = state.magnitudeWeight * magnitude.value - state.excessWeight * excess.value;
    for (int k = 1; k <= K; ++k)
    {
        const int e = k * n;
        // The raw difference is passed; advanceExcess clamps it to max(0, ·) and splits the
        // sub-step where it crosses zero.
        excess.advanceExcess (X[e] - state.sagLevel);
        // The operand's distance from the bias, with its magnitude limited to 2.0.
        magnitude.advanceMagnitude (X[e] - B[e], 2.0);
        S[e] = state.magnitudeWeight * magnitude.value - state.excessWeight * excess.value;
        // Straight-line sag between sub-step ends. For example, with n = 4, S[0] = 0 and S[4] =
        // 0.2, the inner points are 0.05, 0.1 and 0.15.
        for (int i = 1; i < n; ++i)
            S[e - n + i] = S[e - n] + (S[e] - S[e - n]) * ((double) i / (double) n);
    }

    Moments MA { 0.0, 0.0, 0.0, 0.0 };
    // When the paths coincide, A is not integrated; it takes B's moments below.
    if (! same)
        for (int j = 0; j < P; ++j)
            addMoments (MA, integratePath (X[j] + S[j], X[j + 1] + S[j + 1], (double) j / (double) P, 1.0 / (double) P,
                                    state.cacheA, m, hermiteMoments<P>.t[j]));

    Moments MB { 0.0, 0.0, 0.0, 0.0 };
    if (biasConstant)
    {
        // A constant bias plus a sag linear within each sub-step: one straight piece per sub-step.
        for (int k = 0; k < K; ++k)
            addMoments (MB, integratePath (bias + S[k * n], bias + S[(k + 1) * n], (double) k / (double) K, 1.0 / (double) K,
                                    state.cacheB, m, hermiteMoments<K>.t[k]));
    }
    else
    {
        double Y[P + 1];
        for (int j = 0; j <= P; ++j)
            Y[j] = B[j] + S[j];
        // A moving bias goes through the model's polyline moments, or through the table methods
        // piece by piece.
        MB = kernelrun::movingBiasMoments<P> (Y, state.cacheB, m);
    }

    if (same)
        MA = MB;

    // Each stream folds in with its own carries, which are updated for the next three samples.
    const double outA = combine<P, K> (MA, state.carryA);
    const double outB = combine<P, K> (MB, state.carryB);

    // Histories shift by one: the newest nine taps, newest first.
    for (int i = 0; i < 9; ++i)
    {
        // After the shift xHistory[0] is the new x and xHistory[8] is v[1]. The oldest tap v[0]
        // drops out.
        state.xHistory[i] = v[9 - i];
        state.biasHistory[i] = w[9 - i];
    }

    // Each stream is rounded to float before the subtraction.
    return (float) outA - (float) outB;
}

// The nine point and sub-step pairs that the selectors below can return.
template float ShaperKernel<16, 4> (ShaperKernelState&, double, double, const ShaperModel*) noexcept;
template float ShaperKernel<16, 2> (ShaperKernelState&, double, double, const ShaperModel*) noexcept;
template float ShaperKernel<16, 1> (ShaperKernelState&, double, double, const ShaperModel*) noexcept;
template float ShaperKernel<8, 4> (ShaperKernelState&, double, double, const ShaperModel*) noexcept;
template float ShaperKernel<8, 2> (ShaperKernelState&, double, double, const ShaperModel*) noexcept;
template float ShaperKernel<8, 1> (ShaperKernelState&, double, double, const ShaperModel*) noexcept;
template float ShaperKernel<4, 4> (ShaperKernelState&, double, double, const ShaperModel*) noexcept;
template float ShaperKernel<4, 2> (ShaperKernelState&, double, double, const ShaperModel*) noexcept;
template float ShaperKernel<4, 1> (ShaperKernelState&, double, double, const ShaperModel*) noexcept;

ShaperKernelFunction selectShaperKernel (int quadPoints, int subSteps) noexcept
{
    // Any sub-step count other than 4 or 2 runs as 1, and any point count other than 16 or 8 runs
    // as 4. For example, subSteps 3 selects K = 1.
    const int K = subSteps == 4 ? 4 : (subSteps == 2 ? 2 : 1);
    if (quadPoints == 16)
        return K == 4 ? &ShaperKernel<16, 4> : (K == 2 ? &ShaperKernel<16, 2> : &ShaperKernel<16, 1>);
    if (quadPoints == 8)
        return K == 4 ? &ShaperKernel<8, 4> : (K == 2 ? &ShaperKernel<8, 2> : &ShaperKernel<8, 1>);
    return K == 4 ? &ShaperKernel<4, 4> : (K == 2 ? &ShaperKernel<4, 2> : &ShaperKernel<4, 1>);
}

namespace kernelrun
{

// The sag pass for a batched run. Arrays are indexed by path point and then by sample. Only the
// sub-step ends S[0..K] are written, and interpolating between them is left to the caller.
template <int P, int K, int C>
void advanceSag (ShaperKernelState& state, const double (&X)[P + 1][C], const double (&B)[P + 1][C], int count,
                 double (&S)[K + 1][C]) noexcept
{
    constexpr int n = P / K;
    // The followers' values and last inputs as plain locals, so that they stay in registers
    // across the pass (only the read-only times go to the out-of-line pieces by address).
    const FollowerTimes excessTimes = state.excessFollower.times;
    const FollowerTimes magnitudeTimes = state.magnitudeFollower.times;
    double excess = state.excessFollower.value;
    double excessInput = state.excessFollower.lastInput;
    double magnitude = state.magnitudeFollower.value;
    double magnitudeInput = state.magnitudeFollower.lastInput;
    const double sagLevel = state.sagLevel;
    const double excessWeight = state.excessWeight;
    const double magnitudeWeight = state.magnitudeWeight;
    // The sag on entry of each sample is the one its predecessor ended with: the same expression
    // of the same follower values.
    double sag = magnitudeWeight * magnitude - excessWeight * excess;
    // Samples go strictly in order, because each follower step starts from the previous one's
    // value.
    for (int i = 0; i < count; ++i)
    {
        S[0][i] = sag;
        for (int k = 1; k <= K; ++k)
        {
            const int e = k * n;
            const double u = X[e][i] - sagLevel;
            excess = SagFollower::excessStep (excessTimes, excess, excessInput, u);
            excessInput = u;
            const double w = X[e][i] - B[e][i];
            magnitude = SagFollower::magnitudeStep (magnitudeTimes, magnitude, magnitudeInput, w, 2.0);
            magnitudeInput = w;
            sag = magnitudeWeight * magnitude - excessWeight * excess;
            S[k][i] = sag;
        }
    }
    // Writes the registers back so that the next run, or a per-sample call, continues from the
    // same follower state.
    state.excessFollower.value = excess;
    state.excessFollower.lastInput = excessInput;
    state.magnitudeFollower.value = magnitude;
    state.magnitudeFollower.lastInput = magnitudeInput;
}

// Out-of-line entries to SagFollower's steps for the run bodies. The magnitude limit 2.0 is the
// same one the per-sample kernel uses.
double excessStepAt (const FollowerTimes& times, double value, double prev, double u) noexcept
{
    return SagFollower::excessStep (times, value, prev, u);
}

double magnitudeStepAt (const FollowerTimes& times, double value, double prev, double input) noexcept
{
    return SagFollower::magnitudeStep (times, value, prev, input, 2.0);
}

double meetingStepAt (const FollowerTimes& times, double value, double from, double slope, bool attack) noexcept
{
    // One full sub-step, with the gap taken as from minus the current value.
    return SagFollower::afterMeeting (times, from, slope, from - value, attack, 1.0);
}

template <int P>
Moments movingBiasMoments (const double (&Y)[P + 1], PathCache& cache, const ShaperModel& model) noexcept
{
    Moments M { 0.0, 0.0, 0.0, 0.0 };
    // If the model does not take the polyline, each piece goes through integratePath with null
    // rows, which rules out the Hermite method.
    if (! model.polylineMoments<P> (Y, M))
        for (int j = 0; j < P; ++j)
            addMoments (M, integratePath (Y[j], Y[j + 1], (double) j / (double) P, 1.0 / (double) P, cache, model, nullptr));
    return M;
}

// Each pair at the pass length of the lanes up to four wide and, where it differs, of eight.
#define BRINDLOW_SAG_PASS(P, K, C)                                                                                     \
    template void advanceSag<P, K, C> (ShaperKernelState&, const double (&)[P + 1][C], const double (&)[P + 1][C], int, \
                                       double (&)[K + 1][C]) noexcept;
// Checks that the one-, two- and four-lane pass lengths agree, so that one instantiation serves
// all three.
#define BRINDLOW_SAG_PAIR(P, K)                                                                                        \
    BRINDLOW_SAG_PASS (P, K, (kernelChunk<P, K, 4>))                                                                   \
    static_assert (kernelChunk<P, K, 1> == kernelChunk<P, K, 4> && kernelChunk<P, K, 2> == kernelChunk<P, K, 4>);
BRINDLOW_SAG_PAIR (16, 4)
BRINDLOW_SAG_PAIR (16, 2)
BRINDLOW_SAG_PAIR (16, 1)
BRINDLOW_SAG_PAIR (8, 4)
BRINDLOW_SAG_PAIR (8, 2)
BRINDLOW_SAG_PAIR (8, 1)
BRINDLOW_SAG_PAIR (4, 4)
BRINDLOW_SAG_PAIR (4, 2)
BRINDLOW_SAG_PAIR (4, 1)
// The eight-lane lengths that differ.
static_assert (kernelChunk<16, 4, 8> == 8 && kernelChunk<8, 4, 8> == kernelChunk<8, 4, 4>
               && kernelChunk<4, 4, 8> == kernelChunk<4, 4, 4>);
// Eight-lane lengths differing from the four-lane ones: 8 for P 16, and 16 for P 8 or 4 with K 2
// or 1.
BRINDLOW_SAG_PASS (16, 4, 8)
BRINDLOW_SAG_PASS (16, 2, 8)
BRINDLOW_SAG_PASS (16, 1, 8)
BRINDLOW_SAG_PASS (8, 2, 16)
BRINDLOW_SAG_PASS (8, 1, 16)
BRINDLOW_SAG_PASS (4, 2, 16)
BRINDLOW_SAG_PASS (4, 1, 16)
#undef BRINDLOW_SAG_PAIR
#undef BRINDLOW_SAG_PASS

template Moments movingBiasMoments<16> (const double (&)[17], PathCache&, const ShaperModel&) noexcept;
template Moments movingBiasMoments<8> (const double (&)[9], PathCache&, const ShaperModel&) noexcept;
template Moments movingBiasMoments<4> (const double (&)[5], PathCache&, const ShaperModel&) noexcept;

} // namespace kernelrun

namespace
{
// The reference: one call per sample.
template <int P, int K>
void runPerSample (ShaperKernelState& state, const float* operand, const float* bias, int count, const ShaperModel* model,
                   float* out) noexcept
{
    // Every sample goes through ShaperKernel with the state, so histories, followers, carries and
    // caches advance one sample per call.
    for (int i = 0; i < count; ++i)
        out[i] = ShaperKernel<P, K> (state, (double) operand[i], (double) bias[i], model);
}

// Built at compile time from the one-lane operations, for use where no vector lanes are chosen.
constexpr kernelrun::RunBodies batchedRuns = kernelrun::runBodies<ScalarLanes>();

// A run through one of the tables of bodies; the body gets the model's tables from here, so that
// it calls nothing of the model's.
template <int PIndex, int KIndex, const kernelrun::RunBodies& (*bodies)() noexcept>
void runBody (ShaperKernelState& state, const float* operand, const float* bias, int count, const ShaperModel* model,
              float* out) noexcept
{
    // With no model the tables stay default-constructed, and the body is still called with the
    // null model.
    kernelrun::Tables tables;
    if (model != nullptr)
    {
        tables.segments = model->segments.data();
        tables.tree = model->momentTree.data();
    }
    // Row PIndex and column KIndex pick the instantiation for the point and sub-step pair.
    bodies().pairs[PIndex][KIndex](state, operand, bias, count, model, tables, out);
}

template <int P, int K>
void channelsPerSample (ShaperKernelState& left, ShaperKernelState& right, const float* leftOperand,
                        const float* rightOperand, const float* bias, int count, const ShaperModel* model,
                        float* leftOut, float* rightOut) noexcept
{
    // Left and right run one after the other with their own states, sharing one bias stream and
    // one model.
    runPerSample<P, K> (left, leftOperand, bias, count, model, leftOut);
    runPerSample<P, K> (right, rightOperand, bias, count, model, rightOut);
}

template <int PIndex, int KIndex, const kernelrun::RunBodies& (*bodies)() noexcept>
void channelsBody (ShaperKernelState& left, ShaperKernelState& right, const float* leftOperand, const float* rightOperand,
                   const float* bias, int count, const ShaperModel* model, float* leftOut, float* rightOut) noexcept
{
    kernelrun::Tables tables;
    if (model != nullptr)
    {
        tables.segments = model->segments.data();
        tables.tree = model->momentTree.data();
    }
    bodies().channels[PIndex][KIndex](left, right, leftOperand, rightOperand, bias, count, model, tables, leftOut,
                                      rightOut);
}

template <int P, int K>
void instancesPerSample (ShaperKernelState* const (&states)[4], const float* const (&operand)[4],
                         const float* const (&bias)[2], int count, const ShaperModel* const (&models)[2],
                         float* const (&out)[4]) noexcept
{
    // Lanes 0 and 1 are instance 0's left and right, and lanes 2 and 3 are instance 1's. For
    // example, l = 3 takes bias[1] and models[1].
    for (int l = 0; l < 4; ++l)
        runPerSample<P, K> (*states[l], operand[l], bias[l / 2], count, models[l / 2], out[l]);
}

template <int PIndex, int KIndex, const kernelrun::RunBodies& (*bodies)() noexcept>
void instancesBody (ShaperKernelState* const (&states)[4], const float* const (&operand)[4],
                    const float* const (&bias)[2], int count, const ShaperModel* const (&models)[2],
                    float* const (&out)[4]) noexcept
{
    // Each instance gets tables from its own model, so the two instances may use different styles.
    kernelrun::Tables tables[2];
    for (int i = 0; i < 2; ++i)
        if (models[i] != nullptr)
        {
            tables[i].segments = models[i]->segments.data();
            tables[i].tree = models[i]->momentTree.data();
        }
    bodies().instances[PIndex][KIndex](states, operand, bias, count, models, tables, out);
}

// The scalar table is wrapped in a function so it fits the same template parameter as the vector
// tables.
const kernelrun::RunBodies& batchedBodies() noexcept
{
    return batchedRuns;
}

template <const kernelrun::RunBodies& (*bodies)() noexcept>
ShaperKernelChannelsFunction channelsFor (int PIndex, int KIndex) noexcept
{
    // Rows are 16, 8 and 4 points; columns are 4, 2 and 1 sub-steps.
    static constexpr ShaperKernelChannelsFunction table[3][3] = {
        { &channelsBody<0, 0, bodies>, &channelsBody<0, 1, bodies>, &channelsBody<0, 2, bodies> },
        { &channelsBody<1, 0, bodies>, &channelsBody<1, 1, bodies>, &channelsBody<1, 2, bodies> },
        { &channelsBody<2, 0, bodies>, &channelsBody<2, 1, bodies>, &channelsBody<2, 2, bodies> },
    };
    return table[PIndex][KIndex];
}

template <const kernelrun::RunBodies& (*bodies)() noexcept>
ShaperKernelInstancesFunction instancesFor (int PIndex, int KIndex) noexcept
{
    static constexpr ShaperKernelInstancesFunction table[3][3] = {
        { &instancesBody<0, 0, bodies>, &instancesBody<0, 1, bodies>, &instancesBody<0, 2, bodies> },
        { &instancesBody<1, 0, bodies>, &instancesBody<1, 1, bodies>, &instancesBody<1, 2, bodies> },
        { &instancesBody<2, 0, bodies>, &instancesBody<2, 1, bodies>, &instancesBody<2, 2, bodies> },
    };
    return table[PIndex][KIndex];
}

template <const kernelrun::RunBodies& (*bodies)() noexcept>
ShaperKernelRunFunction bodyFor (int PIndex, int KIndex) noexcept
{
    static constexpr ShaperKernelRunFunction table[3][3] = {
        { &runBody<0, 0, bodies>, &runBody<0, 1, bodies>, &runBody<0, 2, bodies> },
        { &runBody<1, 0, bodies>, &runBody<1, 1, bodies>, &runBody<1, 2, bodies> },
        { &runBody<2, 0, bodies>, &runBody<2, 1, bodies>, &runBody<2, 2, bodies> },
    };
    return table[PIndex][KIndex];
}
} // namespace

ShaperKernelRunFunction selectShaperKernelRun (int quadPoints, int subSteps, SimdLevel level) noexcept
{
    // Indices run opposite to the counts: KIndex 0 means 4 sub-steps and PIndex 0 means 16 points.
    const int KIndex = subSteps == 4 ? 0 : (subSteps == 2 ? 1 : 2);
    const int PIndex = quadPoints == 16 ? 0 : (quadPoints == 8 ? 1 : 2);
    // Never wider than the processor runs, whatever the caller asks for.
    const int widest = static_cast<int> (supportedSimdLevel());
#if defined(BRINDLOW_AVX512_KERNEL)
    // AVX-512 is used only when asked for exactly. A request for AVX-512 on a processor with AVX2
    // alone gets the AVX2 bodies below.
    if (level == SimdLevel::avx512 && widest >= static_cast<int> (SimdLevel::avx512))
        return bodyFor<&kernelrun::avx512Runs> (PIndex, KIndex);
#endif
#if defined(BRINDLOW_AVX2_KERNEL)
    if (level >= SimdLevel::avx2 && widest >= static_cast<int> (SimdLevel::avx2))
        return bodyFor<&kernelrun::avx2Runs> (PIndex, KIndex);
#endif
#if BRINDLOW_X86
    if (level != SimdLevel::scalar && widest >= static_cast<int> (SimdLevel::sse2))
        return bodyFor<&kernelrun::sse2Runs> (PIndex, KIndex);
#endif
    (void) widest;
    static constexpr ShaperKernelRunFunction perSample[3][3] = {
        { &runPerSample<16, 4>, &runPerSample<16, 2>, &runPerSample<16, 1> },
        { &runPerSample<8, 4>, &runPerSample<8, 2>, &runPerSample<8, 1> },
        { &runPerSample<4, 4>, &runPerSample<4, 2>, &runPerSample<4, 1> },
    };
    // Only an explicit scalar request gets the per-sample loop. Any lane level left without lanes
    // falls to the batched scalar bodies.
    if (level == SimdLevel::scalar)
        return perSample[PIndex][KIndex];
    // A lane level without its lanes (not x86): the run at once, one value at a time.
    return bodyFor<&batchedBodies> (PIndex, KIndex);
}

ShaperKernelChannelsFunction selectShaperKernelChannels (int quadPoints, int subSteps, SimdLevel level) noexcept
{
    // The same index mapping and level cascade as selectShaperKernelRun, for a stereo pair of
    // states.
    const int KIndex = subSteps == 4 ? 0 : (subSteps == 2 ? 1 : 2);
    const int PIndex = quadPoints == 16 ? 0 : (quadPoints == 8 ? 1 : 2);
    const int widest = static_cast<int> (supportedSimdLevel());
#if defined(BRINDLOW_AVX512_KERNEL)
    if (level == SimdLevel::avx512 && widest >= static_cast<int> (SimdLevel::avx512))
        return channelsFor<&kernelrun::avx512Runs> (PIndex, KIndex);
#endif
#if defined(BRINDLOW_AVX2_KERNEL)
    if (level >= SimdLevel::avx2 && widest >= static_cast<int> (SimdLevel::avx2))
        return channelsFor<&kernelrun::avx2Runs> (PIndex, KIndex);
#endif
#if BRINDLOW_X86
    if (level != SimdLevel::scalar && widest >= static_cast<int> (SimdLevel::sse2))
        return channelsFor<&kernelrun::sse2Runs> (PIndex, KIndex);
#endif
    (void) widest;
    static constexpr ShaperKernelChannelsFunction perSample[3][3] = {
        { &channelsPerSample<16, 4>, &channelsPerSample<16, 2>, &channelsPerSample<16, 1> },
        { &channelsPerSample<8, 4>, &channelsPerSample<8, 2>, &channelsPerSample<8, 1> },
        { &channelsPerSample<4, 4>, &channelsPerSample<4, 2>, &channelsPerSample<4, 1> },
    };
    if (level == SimdLevel::scalar)
        return perSample[PIndex][KIndex];
    return channelsFor<&batchedBodies> (PIndex, KIndex);
}

ShaperKernelInstancesFunction selectShaperKernelInstances (int quadPoints, int subSteps, SimdLevel level) noexcept
{
    // The same cascade for two instances of two channels each.
    const int KIndex = subSteps == 4 ? 0 : (subSteps == 2 ? 1 : 2);
    const int PIndex = quadPoints == 16 ? 0 : (quadPoints == 8 ? 1 : 2);
    const int widest = static_cast<int> (supportedSimdLevel());
#if defined(BRINDLOW_AVX512_KERNEL)
    if (level == SimdLevel::avx512 && widest >= static_cast<int> (SimdLevel::avx512))
        return instancesFor<&kernelrun::avx512Runs> (PIndex, KIndex);
#endif
#if defined(BRINDLOW_AVX2_KERNEL)
    if (level >= SimdLevel::avx2 && widest >= static_cast<int> (SimdLevel::avx2))
        return instancesFor<&kernelrun::avx2Runs> (PIndex, KIndex);
#endif
#if BRINDLOW_X86
    if (level != SimdLevel::scalar && widest >= static_cast<int> (SimdLevel::sse2))
        return instancesFor<&kernelrun::sse2Runs> (PIndex, KIndex);
#endif
    (void) widest;
    static constexpr ShaperKernelInstancesFunction perSample[3][3] = {
        { &instancesPerSample<16, 4>, &instancesPerSample<16, 2>, &instancesPerSample<16, 1> },
        { &instancesPerSample<8, 4>, &instancesPerSample<8, 2>, &instancesPerSample<8, 1> },
        { &instancesPerSample<4, 4>, &instancesPerSample<4, 2>, &instancesPerSample<4, 1> },
    };
    if (level == SimdLevel::scalar)
        return perSample[PIndex][KIndex];
    return instancesFor<&batchedBodies> (PIndex, KIndex);
}

ShaperKernelRunFunction selectBatchedShaperKernelRun (int quadPoints, int subSteps) noexcept
{
    const int KIndex = subSteps == 4 ? 0 : (subSteps == 2 ? 1 : 2);
    const int PIndex = quadPoints == 16 ? 0 : (quadPoints == 8 ? 1 : 2);
    // Always the batched scalar bodies, whatever the processor supports.
    return bodyFor<&batchedBodies> (PIndex, KIndex);
}

} // namespace brindlow
