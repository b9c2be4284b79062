#include "ShaperKernel.h"

#include "PathIntegration.h"
#include "TrajectoryWeights.h"

namespace brindlow
{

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
    subSteps = kernelSubSteps (fsOS);

    sagLevel = (double) style.sagLevel;
    excessWeight = (double) style.excessWeight;
    magnitudeWeight = (double) style.magnitudeWeight;
    const double rate = (double) subSteps * fsOS;
    excessAttackTime = rate * (double) style.excessAttackSeconds;
    excessReleaseTime = rate * (double) style.excessReleaseSeconds;
    magnitudeAttackTime = rate * (double) style.magnitudeAttackSeconds;
    magnitudeReleaseTime = rate * (double) style.magnitudeReleaseSeconds;
    setFollowerTimes (excessFollower.times, excessAttackTime, excessReleaseTime);
    setFollowerTimes (magnitudeFollower.times, magnitudeAttackTime, magnitudeReleaseTime);

    // Steady state of a silent input at the static bias u.
    const double u = staticBias;
    for (int i = 0; i < 9; ++i)
        xHistory[i] = biasHistory[i] = u;
    const double excess = u - sagLevel > 0.0 ? u - sagLevel : 0.0;
    excessFollower.value = excess;
    excessFollower.lastInput = u - sagLevel;
    magnitudeFollower.value = magnitudeFollower.lastInput = 0.0;
    const double L = styleModel != nullptr ? styleModel->value (u - excessWeight * excess) : 0.0;
    // Steady-state carries of a constant stream of value L.
    carryB[0] = 23.0 * L / 24.0;
    carryB[1] = L / 2.0;
    carryB[2] = L / 24.0;
    for (int i = 0; i < 3; ++i)
        carryA[i] = carryB[i];
    model = styleModel;
    cacheA.clear();
    cacheB.clear();
}

namespace
{
// The stream's integral against the four cubic B-spline pieces: this output and what the next
// three outputs are owed.
double combine (const Moments& M, double (&carry)[3]) noexcept
{
    const double out = (M.m0 - 3.0 * M.m1 + 3.0 * M.m2 - M.m3) / 6.0 + carry[0];
    carry[0] = (4.0 * M.m0 - 6.0 * M.m2 + 3.0 * M.m3) / 6.0 + carry[1];
    carry[1] = (M.m0 + 3.0 * M.m1 + 3.0 * M.m2 - 3.0 * M.m3) / 6.0 + carry[2];
    carry[2] = M.m3 / 6.0;
    return out;
}

// Point j of a path from the ten taps, oldest first.
template <int P>
double pathPoint (const double (&W)[10][P + 1], const double (&taps)[10], int j) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < 10; ++i)
        sum += W[i][j] * taps[i];
    return sum;
}

// The whole path; its ends are taps 4 and 5 themselves.
template <int P>
void buildPath (const double (&W)[10][P + 1], const double (&taps)[10], double (&path)[P + 1]) noexcept
{
    path[0] = taps[4];
    path[P] = taps[5];
    for (int j = 1; j < P; ++j)
        path[j] = pathPoint<P> (W, taps, j);
}
} // namespace

template <int P, int K>
float ShaperKernel (ShaperKernelState& state, double x, double bias, const ShaperModel* model) noexcept
{
    static_assert (P % K == 0, "sub-steps split the path points evenly");
    constexpr int n = P / K;

    // No model (its build failed): the engine passes its dry signal instead; keep silent.
    if (model == nullptr)
        return 0.0f;
    const ShaperModel& m = *model;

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
        v[i] = state.xHistory[8 - i];
        w[i] = state.biasHistory[8 - i];
    }
    v[9] = x;
    w[9] = bias;

    const int q = state.quality < 0 ? 0 : (state.quality > 2 ? 2 : state.quality);
    const auto& W = trajectoryWeights<P>.w[q];
    double X[P + 1];
    double B[P + 1];
    buildPath<P> (W, v, X);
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
    S[0] = state.magnitudeWeight * magnitude.value - state.excessWeight * excess.value;
    for (int k = 1; k <= K; ++k)
    {
        const int e = k * n;
        excess.advanceExcess (X[e] - state.sagLevel);
        magnitude.advanceMagnitude (X[e] - B[e], 2.0);
        S[e] = state.magnitudeWeight * magnitude.value - state.excessWeight * excess.value;
        for (int i = 1; i < n; ++i)
            S[e - n + i] = S[e - n] + (S[e] - S[e - n]) * ((double) i / (double) n);
    }

    Moments MA { 0.0, 0.0, 0.0, 0.0 };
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
        if (! m.polylineMoments<P> (Y, MB))
            for (int j = 0; j < P; ++j)
                addMoments (MB, integratePath (Y[j], Y[j + 1], (double) j / (double) P, 1.0 / (double) P, state.cacheB, m,
                                        nullptr));
    }

    if (same)
        MA = MB;

    const double outA = combine (MA, state.carryA);
    const double outB = combine (MB, state.carryB);

    // Histories shift by one: the newest nine taps, newest first.
    for (int i = 0; i < 9; ++i)
    {
        state.xHistory[i] = v[9 - i];
        state.biasHistory[i] = w[9 - i];
    }

    return (float) outA - (float) outB;
}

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
    const int K = subSteps == 4 ? 4 : (subSteps == 2 ? 2 : 1);
    if (quadPoints == 16)
        return K == 4 ? &ShaperKernel<16, 4> : (K == 2 ? &ShaperKernel<16, 2> : &ShaperKernel<16, 1>);
    if (quadPoints == 8)
        return K == 4 ? &ShaperKernel<8, 4> : (K == 2 ? &ShaperKernel<8, 2> : &ShaperKernel<8, 1>);
    return K == 4 ? &ShaperKernel<4, 4> : (K == 2 ? &ShaperKernel<4, 2> : &ShaperKernel<4, 1>);
}

} // namespace brindlow
