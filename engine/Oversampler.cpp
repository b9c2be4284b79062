#include "Oversampler.h"

#include <cmath>
#include <numbers>

namespace brindlow {
namespace {

// Modified Bessel function of the first kind, order 0: the first 40 terms of its series.
double besselI0(double x)
{
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        const double q = x / (2.0 * k);
        term = term * (q * q);
        sum += term;
    }
    return sum;
}

// The 2n-tap branch over the window that starts at the newest sample h[0]; symmetric pairs
// are added before the multiplication.
inline double branchSum(const float* h, const float* coeffs, int n)
{
    double acc = 0.0;
    for (int t = 0; t < n; ++t)
        acc += (static_cast<double>(h[t]) + static_cast<double>(h[2 * n - 1 - t])) * static_cast<double>(coeffs[t]);
    return acc;
}

void fillZeros(std::vector<float>& v, std::size_t size)
{
    v.assign(size, 0.0f);
}

} // namespace

void HalfbandStage::design(int halfLength)
{
    n = halfLength;
    coeffs.assign(static_cast<std::size_t>(2 * n), 0.0f);
    const int span = 2 * n - 1;
    const double beta = 13.0;
    const double norm = besselI0(beta);
    for (int i = 0; i < n; ++i)
    {
        const int m = -span + 2 * i;
        const double r = static_cast<double>(m) / span;
        const double w = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        const float c = static_cast<float>(std::sin(m * std::numbers::pi / 2.0) / (m * std::numbers::pi) * w);
        coeffs[static_cast<std::size_t>(i)] = c;
        coeffs[static_cast<std::size_t>(span - i)] = c;
    }
    double sum = 0.0;
    for (float c : coeffs)
        sum += c;
    for (float& c : coeffs)
        c = static_cast<float>(c * 0.5 / sum);

    fillZeros(upHistory, static_cast<std::size_t>(4 * n));
    fillZeros(downHistory, static_cast<std::size_t>(4 * n));
    fillZeros(upDelay, static_cast<std::size_t>(n + 1));
    fillZeros(downDelay, static_cast<std::size_t>(n + 1));
    reset();
}

void HalfbandStage::reset()
{
    std::fill(upHistory.begin(), upHistory.end(), 0.0f);
    std::fill(downHistory.begin(), downHistory.end(), 0.0f);
    std::fill(upDelay.begin(), upDelay.end(), 0.0f);
    std::fill(downDelay.begin(), downDelay.end(), 0.0f);
    upHistoryPos = 0;
    downHistoryPos = 0;
    upDelayPos = 0;
    downDelayPos = 0;
}

void Oversampler::prepare(int wantedStages)
{
    stageCount = std::clamp(wantedStages, 0, 3);
    stages.clear();
    stages.reserve(static_cast<std::size_t>(stageCount));
    for (int i = 0; i < stageCount; ++i)
    {
        HalfbandStage stage;
        stage.design(i == 0 ? 48 : i == 1 ? 12 : 9);
        stages.push_back(std::move(stage));
    }

    // Each stage delays by 2n − 1 samples of its high rate, once up and once down.
    int topDelay = 0;
    for (int i = 0; i < stageCount; ++i)
        topDelay += (4 * stages[static_cast<std::size_t>(i)].n - 2) << (stageCount - 1 - i);
    const int b = 1 << stageCount;
    alignSamples = (b - topDelay % b) % b;
    latency = stageCount == 0 ? 0 : (topDelay + alignSamples) / b;

    int ringLength = 4;
    while (ringLength < alignSamples + 12)
        ringLength *= 2;
    fillZeros(alignDelay, static_cast<std::size_t>(ringLength));
    alignMask = ringLength - 1;
    alignWrite = 0;

    for (int j = 0; j < 4; ++j)
    {
        if (j <= stageCount)
            fillZeros(levelBuffers[static_cast<std::size_t>(j)], static_cast<std::size_t>(maxRun << j));
        else
            levelBuffers[static_cast<std::size_t>(j)] = {};
    }
}

void Oversampler::reset()
{
    for (HalfbandStage& stage : stages)
        stage.reset();
    std::fill(alignDelay.begin(), alignDelay.end(), 0.0f);
}

void Oversampler::up(const float* in, int count)
{
    count = std::clamp(count, 0, runCapacity());
    std::copy(in, in + count, levelBuffers[0].begin());

    for (int j = 0; j < stageCount; ++j)
    {
        HalfbandStage& st = stages[static_cast<std::size_t>(j)];
        const float* src = levelBuffers[static_cast<std::size_t>(j)].data();
        float* dst = levelBuffers[static_cast<std::size_t>(j + 1)].data();
        const int n = st.n;
        float* history = st.upHistory.data();
        float* delay = st.upDelay.data();
        const int inCount = count << j;
        for (int i = 0; i < inCount; ++i)
        {
            const float x = src[i];
            const int p = (st.upHistoryPos != 0 ? st.upHistoryPos : 2 * n) - 1;
            st.upHistoryPos = p;
            history[p + 2 * n] = x;
            history[p] = x;
            const float even = static_cast<float>(branchSum(history + p, st.coeffs.data(), n));
            dst[2 * i] = even + even;

            delay[st.upDelayPos] = x;
            st.upDelayPos = (st.upDelayPos + 1) % n;
            dst[2 * i + 1] = delay[st.upDelayPos];
        }
    }
}

void Oversampler::down(float* out, int count)
{
    const int produced = std::clamp(count, 0, runCapacity());
    float* top = topLevel();
    const int topCount = produced << stageCount;

    if (alignSamples > 0)
    {
        for (int i = 0; i < topCount; ++i)
        {
            alignDelay[static_cast<std::size_t>(alignWrite)] = top[i];
            alignWrite = (alignWrite + 1) & alignMask;
            top[i] = alignDelay[static_cast<std::size_t>((alignWrite - alignSamples - 1) & alignMask)];
        }
    }

    for (int j = stageCount - 1; j >= 0; --j)
    {
        HalfbandStage& st = stages[static_cast<std::size_t>(j)];
        const float* src = levelBuffers[static_cast<std::size_t>(j + 1)].data();
        float* dst = levelBuffers[static_cast<std::size_t>(j)].data();
        const int n = st.n;
        float* history = st.downHistory.data();
        float* delay = st.downDelay.data();
        const int outCount = produced << j;
        for (int k = 0; k < outCount; ++k)
        {
            const float e = src[2 * k];
            const float o = src[2 * k + 1];
            const int p = (st.downHistoryPos != 0 ? st.downHistoryPos : 2 * n) - 1;
            st.downHistoryPos = p;
            history[p + 2 * n] = e;
            history[p] = e;
            const double acc = branchSum(history + p, st.coeffs.data(), n);

            delay[st.downDelayPos] = o;
            st.downDelayPos = (st.downDelayPos + 1) % (n + 1);
            dst[k] = delay[st.downDelayPos] * 0.5f + static_cast<float>(acc);
        }
    }

    std::copy(levelBuffers[0].begin(), levelBuffers[0].begin() + produced, out);
    std::fill(out + produced, out + std::max(count, produced), 0.0f);
}

} // namespace brindlow
