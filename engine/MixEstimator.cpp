#include "MixEstimator.h"

#include "Levels.h"
#include "SampleRate.h"

#include <algorithm>
#include <cmath>

namespace brindlow {

void MixEstimator::prepare(double fs)
{
    if (!isUsableSampleRate(fs))
        return;
    for (LoudnessFilter* f : {&dryWeighting[0], &dryWeighting[1], &wetWeighting[0], &wetWeighting[1]})
        designLoudnessFilter(*f, fs);
    compensationSmoother.setCoefficients(std::exp(-1.0 / (0.005 * fs)));
    slowCoefficient = static_cast<float>(std::exp(-1.0 / (0.004 * fs)));
    simd = preparedSimdLevel();
}

void MixEstimator::restart(float value)
{
    for (LoudnessFilter* f : {&dryWeighting[0], &dryWeighting[1], &wetWeighting[0], &wetWeighting[1]})
        f->clear();
    fastDryPower = fastWetPower = fastCross = 0.0f;
    slowDryPower = slowWetPower = slowCross = 0.0f;
    warmUp = 0.0f;
    clearSums();
    compensationSmoother.setValue(static_cast<double>(value));
}

float mixCompensationDb(float dd, float ww, float dw, float m)
{
    if (m == 0.0f || m == 1.0f)
        return 0.0f;
    const float u = 1.0f - m;
    const float interpolated = u * dd + m * ww;
    const float mixed = u * u * dd + m * m * ww + 2.0f * m * u * dw;
    if (!(interpolated > smallestNormal && mixed > smallestNormal))
        return 0.0f;
    const float db = 10.0f * std::log10(std::max(interpolated / mixed, 1e-12f));
    return std::min(std::max(db, 0.0f), 9.0f);
}

void mixSample(MixEstimator& e, float m, const float dry[2], const float dryHighPassed[2], const float wet[2],
               float fast, float ramp, const MixEstimator* other, float out[2])
{
    // From a quarter of the mix up the dry part is entirely the high-passed copy, which has
    // passed the same high-passes as the wet path.
    const float m4 = std::min(4.0f * m, 1.0f);
    float xK[2];
    float sK[2];
    for (int c = 0; c < 2; ++c)
    {
        const float x = dry[c] + (dryHighPassed[c] - dry[c]) * m4;
        out[c] = x * (1.0f - m) + wet[c] * m;
        xK[c] = e.dryWeighting[c].process(x);
        sK[c] = e.wetWeighting[c].process(wet[c]);
    }
    mixEstimate(e, m, xK, sK, fast, ramp, other, out);
}

void mixWeighting(MixEstimator& e, const float* m, const float* const dry[2], const float* const dryHighPassed[2],
                  const float* const wet[2], int n, float* const out[2], float* const dryWeighted[2],
                  float* const wetWeighted[2])
{
    float x[2][MixEstimator::maxRun];
    n = std::min(n, MixEstimator::maxRun);
    for (int i = 0; i < n; ++i)
    {
        const float m4 = std::min(4.0f * m[i], 1.0f);
        for (int c = 0; c < 2; ++c)
        {
            x[c][i] = dry[c][i] + (dryHighPassed[c][i] - dry[c][i]) * m4;
            out[c][i] = x[c][i] * (1.0f - m[i]) + wet[c][i] * m[i];
        }
    }
    LoudnessFilter* const filters[4] = {&e.dryWeighting[0], &e.dryWeighting[1], &e.wetWeighting[0],
                                        &e.wetWeighting[1]};
    const float* const in[4] = {x[0], x[1], wet[0], wet[1]};
    float* const weighted[4] = {dryWeighted[0], dryWeighted[1], wetWeighted[0], wetWeighted[1]};
    processLoudnessQuad(filters, in, weighted, n, e.simd);
}

namespace {

// The part of an estimator that moves sample by sample, held apart from it over a run so that it
// stays in registers rather than in memory the run's arrays might alias.
struct Estimates
{
    double sumDryPower, sumWetPower, sumCross;
    float warmUp, fastDryPower, fastWetPower, fastCross, slowDryPower, slowWetPower, slowCross, slowCoefficient;
    bool snapPending;
    SnapSmoother smoother;

    explicit Estimates(const MixEstimator& e)
        : sumDryPower(e.sumDryPower), sumWetPower(e.sumWetPower), sumCross(e.sumCross), warmUp(e.warmUp),
          fastDryPower(e.fastDryPower), fastWetPower(e.fastWetPower), fastCross(e.fastCross),
          slowDryPower(e.slowDryPower), slowWetPower(e.slowWetPower), slowCross(e.slowCross),
          slowCoefficient(e.slowCoefficient), snapPending(e.snapPending), smoother(e.compensationSmoother)
    {
    }

    void storeTo(MixEstimator& e) const
    {
        e.sumDryPower = sumDryPower;
        e.sumWetPower = sumWetPower;
        e.sumCross = sumCross;
        e.warmUp = warmUp;
        e.fastDryPower = fastDryPower;
        e.fastWetPower = fastWetPower;
        e.fastCross = fastCross;
        e.slowDryPower = slowDryPower;
        e.slowWetPower = slowWetPower;
        e.slowCross = slowCross;
        e.snapPending = snapPending;
        e.compensationSmoother = smoother;
    }
};

// mixCompensationDb, here where the run can take its ends of the mix range without a call.
inline float compensationDb(float dd, float ww, float dw, float m)
{
    return m == 0.0f || m == 1.0f ? 0.0f : mixCompensationDb(dd, ww, dw, m);
}

// The estimates' step of one sample from its weighted powers (dd, ww and dw summed over both
// channels): the energies, the warm-up, the fast and slow estimates and the smoothed boost, which
// it returns before the fade-out toward the mix range's ends. lent is the other estimator's boost,
// used only where hasLender is set and this estimate still warms up.
float estimateStep(Estimates& e, float m, float dd, float ww, float dw, float fast, bool hasLender, float lent)
{
    e.sumDryPower += static_cast<double>(dd);
    e.sumWetPower += static_cast<double>(ww);
    e.sumCross += static_cast<double>(dw);
    e.warmUp = (e.warmUp - 1.0f) * fast + 1.0f;

    dd *= 0.5f;
    ww *= 0.5f;
    dw *= 0.5f;
    e.fastDryPower = dd + (e.fastDryPower - dd) * fast;
    e.fastWetPower = ww + (e.fastWetPower - ww) * fast;
    e.fastCross = dw + (e.fastCross - dw) * fast;
    const float slow = e.slowCoefficient;
    e.slowDryPower = dd + (e.slowDryPower - dd) * slow;
    e.slowWetPower = ww + (e.slowWetPower - ww) * slow;
    e.slowCross = dw + (e.slowCross - dw) * slow;

    float boostFast = 0.0f;
    if (hasLender && e.warmUp < 0.2f)
        boostFast = lent;
    else if (e.warmUp > 0.0f)
        boostFast = compensationDb(e.fastDryPower, e.fastWetPower, e.fastCross, m);
    const float boostSlow = compensationDb(e.slowDryPower, e.slowWetPower, e.slowCross, m);
    const float b = std::min(boostFast, boostSlow);
    if (e.snapPending)
    {
        e.snapPending = false;
        e.smoother.setValue(static_cast<double>(b));
    }
    return e.smoother.next(b, SnapSmoother::snapTolerance);
}

// The boost fades out toward the ends of the mix range (and then follows the Auto Gain ramp).
float boostFade(float m)
{
    const float m4 = std::min(4.0f * m, 1.0f);
    return std::min(20.0f * (1.0f - m), m4);
}

} // namespace

void mixEstimate(MixEstimator& e, float m, const float dryWeighted[2], const float wetWeighted[2], float fast,
                 float ramp, const MixEstimator* other, float out[2])
{
    float dd = 0.0f;
    float ww = 0.0f;
    float dw = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        const float xK = dryWeighted[c];
        const float sK = wetWeighted[c];
        dd += xK * xK;
        ww += sK * sK;
        dw += sK * xK;
    }
    const float lent = other != nullptr ? static_cast<float>(other->compensationSmoother.stage2) : 0.0f;
    Estimates estimates(e);
    const float b = estimateStep(estimates, m, dd, ww, dw, fast, other != nullptr, lent) * boostFade(m) * ramp;
    estimates.storeTo(e);
    const float gain = decibelGain(b);
    out[0] *= gain;
    out[1] *= gain;
}

void mixEstimateRun(MixEstimator& e, const float* m, const float* const dryWeighted[2],
                    const float* const wetWeighted[2], const float* fast, const float* ramp, const float* lent,
                    int n, float* const out[2], float* boostOut)
{
    n = std::min(n, MixEstimator::maxRun);
    // The summed powers of every sample first: plain loops over the run that the compiler takes
    // in lanes, each sample with mixEstimate's operations in its order.
    float dd[MixEstimator::maxRun];
    float ww[MixEstimator::maxRun];
    float dw[MixEstimator::maxRun];
    for (int i = 0; i < n; ++i)
    {
        const float x0 = dryWeighted[0][i];
        const float x1 = dryWeighted[1][i];
        const float s0 = wetWeighted[0][i];
        const float s1 = wetWeighted[1][i];
        dd[i] = (0.0f + x0 * x0) + x1 * x1;
        ww[i] = (0.0f + s0 * s0) + s1 * s1;
        dw[i] = (0.0f + s0 * x0) + s1 * x1;
    }
    // Only the estimates wait on the sample before.
    float b[MixEstimator::maxRun];
    Estimates estimates(e);
    for (int i = 0; i < n; ++i)
    {
        b[i] = estimateStep(estimates, m[i], dd[i], ww[i], dw[i], fast[i], lent != nullptr,
                            lent != nullptr ? lent[i] : 0.0f);
        if (boostOut != nullptr)
            boostOut[i] = static_cast<float>(estimates.smoother.stage2);
    }
    estimates.storeTo(e);
    for (int i = 0; i < n; ++i)
        b[i] = b[i] * boostFade(m[i]) * ramp[i];
    float gain[MixEstimator::maxRun];
    for (int i = 0; i < n; ++i)
        gain[i] = decibelGain(b[i]);
    for (int i = 0; i < n; ++i)
    {
        out[0][i] *= gain[i];
        out[1][i] *= gain[i];
    }
}

void takeOver(MixEstimator& to, const MixEstimator& from, bool snap)
{
    const double limit = 1e-20;
    if (!(to.sumDryPower > limit && to.sumWetPower > limit && from.sumDryPower > limit && from.sumWetPower > limit
          && from.fastDryPower > smallestNormal && from.fastWetPower > smallestNormal))
        return;

    // In double throughout: float products of tiny powers underflow, and 0/0 would stick as NaN.
    const double fromDry = from.fastDryPower;
    const double fromWet = from.fastWetPower;
    const double rho = static_cast<double>(from.fastCross) / std::sqrt(fromDry * fromWet)
                       + to.sumCross / std::sqrt(to.sumDryPower * to.sumWetPower)
                       - from.sumCross / std::sqrt(from.sumDryPower * from.sumWetPower);
    to.fastDryPower = static_cast<float>((to.sumDryPower / from.sumDryPower) * fromDry);
    to.fastWetPower = static_cast<float>((to.sumWetPower / from.sumWetPower) * fromWet);
    const double toDry = to.fastDryPower;
    const double toWet = to.fastWetPower;
    to.fastCross = static_cast<float>(std::sqrt(toDry * toWet) * std::clamp(rho, -1.0, 1.0));
    to.snapPending = to.snapPending || snap;
    to.warmUp = from.warmUp;
}

} // namespace brindlow
