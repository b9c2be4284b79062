#include "Oversampler.h"

#include <cmath>
#include <cstring>
#include <numbers>

#if BRINDLOW_X86
#include <immintrin.h>
#endif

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

void fillZeros(std::vector<float>& v, std::size_t size)
{
    v.assign(size, 0.0f);
}

// Within a run every input of a stage is known before its first output, so the branch sums
// of consecutive outputs are independent: they are taken over one line of samples in time order
// (the 2n − 1 samples before the run, then the run's own), output i's newest sample at
// line[2n − 1 + i]. Pair t of output i is line[2n − 1 + i − t] and line[i + t], the newest and
// the oldest sample of the pair, added, multiplied by tap t and accumulated in the order of t.
// branchSumsScalar is that sum one output at a time; the lanes below take several outputs at
// once with the same operations in the same order, so each lane gives exactly the scalar sum.
constexpr int maxHalfLength = 48;
constexpr int maxStageSamples = HalfbandStage::maxRunSamples;
static_assert(maxStageSamples >= Oversampler::maxRun << 2, "a run of the last stage fits in a stage's room");

void branchSumsScalar(const double* line, const double* c, int n, int first, int count, double* acc)
{
    const double* newest = line + 2 * n - 1;
    for (int i = first; i < count; ++i)
    {
        double a = 0.0;
        for (int t = 0; t < n; ++t)
            a += (newest[i - t] + line[i + t]) * c[t];
        acc[i] = a;
    }
}

#if BRINDLOW_X86
// The sums with `lanes` outputs per vector V (GCC's vector extension: two doubles for SSE2, four
// for AVX2), four vectors in flight, then single vectors, then the scalar form for the rest.
// Each lane adds the pair, multiplies by the tap and accumulates, rounded at every step as the
// scalar sum (no FMA anywhere in the engine's build). Inlined into each instruction set's function.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi" // the vectors stay inside this file's inlined code
template <typename V>
[[gnu::always_inline]] inline void branchSumsLanes(const double* line, const double* c, int n, int count, double* acc)
{
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(double));
    auto load = [](const double* p) {
        V v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    };
    auto store = [](double* p, const V& v) { __builtin_memcpy(p, &v, sizeof v); };
    const double* newest = line + 2 * n - 1;
    int i = 0;
    for (; i + 4 * lanes <= count; i += 4 * lanes)
    {
        V a0{}, a1{}, a2{}, a3{};
        // Two taps per pass spare half the loop's own instructions; the sums keep their order.
#pragma GCC unroll 2
        for (int t = 0; t < n; ++t)
        {
            const double ct = c[t];
            const double* x = newest + i - t;
            const double* y = line + i + t;
            a0 = a0 + (load(x) + load(y)) * ct;
            a1 = a1 + (load(x + lanes) + load(y + lanes)) * ct;
            a2 = a2 + (load(x + 2 * lanes) + load(y + 2 * lanes)) * ct;
            a3 = a3 + (load(x + 3 * lanes) + load(y + 3 * lanes)) * ct;
        }
        store(acc + i, a0);
        store(acc + i + lanes, a1);
        store(acc + i + 2 * lanes, a2);
        store(acc + i + 3 * lanes, a3);
    }
    for (; i + lanes <= count; i += lanes)
    {
        V a{};
        for (int t = 0; t < n; ++t)
            a = a + (load(newest + i - t) + load(line + i + t)) * c[t];
        store(acc + i, a);
    }
    branchSumsScalar(line, c, n, i, count, acc);
}
#pragma GCC diagnostic pop

using TwoDoubles = double __attribute__((vector_size(16)));
using FourDoubles = double __attribute__((vector_size(32)));

void branchSumsSse2(const double* line, const double* c, int n, int count, double* acc)
{
    branchSumsLanes<TwoDoubles>(line, c, n, count, acc);
}

[[gnu::target("avx2")]] void branchSumsAvx2(const double* line, const double* c, int n, int count, double* acc)
{
    branchSumsLanes<FourDoubles>(line, c, n, count, acc);
}
#endif

// halfbandBranchSums with the taps already widened to double (HalfbandStage::wideCoeffs), as
// each stage's runs take them.
void branchSums(SimdLevel level, const double* line, const double* c, int n, int count, double* acc)
{
    n = std::clamp(n, 0, maxHalfLength);
    count = std::clamp(count, 0, maxStageSamples);
#if BRINDLOW_X86
    if (level >= SimdLevel::avx2 && supportedSimdLevel() >= SimdLevel::avx2)
        return branchSumsAvx2(line, c, n, count, acc);
    if (level != SimdLevel::scalar)
        return branchSumsSse2(line, c, n, count, acc);
#endif
    (void)level;
    branchSumsScalar(line, c, n, 0, count, acc);
}

// Where a run of `count` samples goes: behind the history at `start`, after moving the history
// (`keep` and `keepDelay` samples of the two lines) back to the front if the room is used up.
int runStart(double* line, int keep, float* delayed, int keepDelay, int& start, int count)
{
    if (start + count > HalfbandStage::room)
    {
        std::memmove(line, line + start, static_cast<std::size_t>(keep) * sizeof(double));
        std::memmove(delayed, delayed + start, static_cast<std::size_t>(keepDelay) * sizeof(float));
        start = 0;
    }
    const int at = start;
    start += count;
    return at;
}

// One stage of the up path over at most maxStageSamples inputs: the even outputs are twice the
// branch sums, the odd ones the input n − 1 samples back (the centre tap's half, doubled).
void upStage(HalfbandStage& st, SimdLevel level, const float* src, float* dst, int inCount)
{
    const int n = st.n;
    const int at = runStart(st.upHistory.data(), 2 * n - 1, st.upDelay.data(), n - 1, st.upStart, inCount);
    double* line = st.upHistory.data() + at;
    float* delayed = st.upDelay.data() + at;
    for (int i = 0; i < inCount; ++i)
    {
        line[2 * n - 1 + i] = static_cast<double>(src[i]);
        delayed[n - 1 + i] = src[i];
    }
    double acc[maxStageSamples];
    branchSums(level, line, st.wideCoeffs.data(), n, inCount, acc);
    for (int i = 0; i < inCount; ++i)
    {
        const float even = static_cast<float>(acc[i]);
        dst[2 * i] = even + even;
        dst[2 * i + 1] = delayed[i];
    }
}

// One stage of the down path over at most maxStageSamples outputs: the branch sums of the even
// inputs plus half the odd input n samples back.
void downStage(HalfbandStage& st, SimdLevel level, const float* src, float* dst, int outCount)
{
    const int n = st.n;
    const int at = runStart(st.downHistory.data(), 2 * n - 1, st.downDelay.data(), n, st.downStart, outCount);
    double* line = st.downHistory.data() + at;
    float* delayed = st.downDelay.data() + at;
    for (int k = 0; k < outCount; ++k)
    {
        line[2 * n - 1 + k] = static_cast<double>(src[2 * k]);
        delayed[n + k] = src[2 * k + 1];
    }
    double acc[maxStageSamples];
    branchSums(level, line, st.wideCoeffs.data(), n, outCount, acc);
    for (int k = 0; k < outCount; ++k)
        dst[k] = delayed[k] * 0.5f + static_cast<float>(acc[k]);
}

} // namespace

void halfbandBranchSums(SimdLevel level, const double* line, const float* coeffs, int n, int count, double* acc)
{
    n = std::clamp(n, 0, maxHalfLength);
    double c[maxHalfLength];
    for (int t = 0; t < n; ++t)
        c[t] = static_cast<double>(coeffs[t]);
    branchSums(level, line, c, n, count, acc);
}

void HalfbandStage::design(int halfLength)
{
    n = std::clamp(halfLength, 1, maxHalfLength); // the longest branch the sums take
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
    wideCoeffs.assign(coeffs.begin(), coeffs.begin() + n);

    const auto room = static_cast<std::size_t>(HalfbandStage::room);
    upHistory.assign(static_cast<std::size_t>(2 * n - 1) + room, 0.0);
    downHistory.assign(static_cast<std::size_t>(2 * n - 1) + room, 0.0);
    fillZeros(upDelay, static_cast<std::size_t>(n - 1) + room);
    fillZeros(downDelay, static_cast<std::size_t>(n) + room);
}

void HalfbandStage::reset()
{
    std::fill(upHistory.begin(), upHistory.end(), 0.0);
    std::fill(downHistory.begin(), downHistory.end(), 0.0);
    std::fill(upDelay.begin(), upDelay.end(), 0.0f);
    std::fill(downDelay.begin(), downDelay.end(), 0.0f);
    upStart = 0;
    downStart = 0;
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
    simd = preparedSimdLevel();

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
        const int inCount = count << j;
        for (int i = 0; i < inCount; i += maxStageSamples)
            upStage(st, simd, src + i, dst + 2 * i, std::min(maxStageSamples, inCount - i));
    }
}

void Oversampler::down(float* out, int count)
{
    const int produced = std::clamp(count, 0, runCapacity());
    float* top = topLevel();
    const int topCount = produced << stageCount;

    if (alignSamples > 0)
    {
        // Each sample goes into the ring and comes back alignSamples samples later: the first
        // alignSamples outputs are the ring's oldest-but-A samples, the rest the run itself moved
        // on; the ring keeps the run's last samples.
        float* ring = alignDelay.data();
        const int a = alignSamples;
        const int length = alignMask + 1;
        constexpr int maxHeld = 8;
        if (a <= maxHeld && a < length)
        {
            float held[maxHeld];
            const int fromRing = std::min(a, topCount);
            for (int i = 0; i < fromRing; ++i)
                held[i] = ring[(alignWrite - a + i) & alignMask];
            for (int i = std::max(topCount - length, 0); i < topCount; ++i)
                ring[(alignWrite + i) & alignMask] = top[i];
            alignWrite = (alignWrite + topCount) & alignMask;
            if (topCount > a)
                std::memmove(top + a, top, static_cast<std::size_t>(topCount - a) * sizeof(float));
            std::copy(held, held + fromRing, top);
        }
        else
        {
            for (int i = 0; i < topCount; ++i)
            {
                ring[alignWrite] = top[i];
                alignWrite = (alignWrite + 1) & alignMask;
                top[i] = ring[(alignWrite - a - 1) & alignMask];
            }
        }
    }

    for (int j = stageCount - 1; j >= 0; --j)
    {
        HalfbandStage& st = stages[static_cast<std::size_t>(j)];
        const float* src = levelBuffers[static_cast<std::size_t>(j + 1)].data();
        float* dst = levelBuffers[static_cast<std::size_t>(j)].data();
        const int outCount = produced << j;
        for (int k = 0; k < outCount; k += maxStageSamples)
            downStage(st, simd, src + 2 * k, dst + k, std::min(maxStageSamples, outCount - k));
    }

    std::copy(levelBuffers[0].begin(), levelBuffers[0].begin() + produced, out);
    std::fill(out + produced, out + std::max(count, produced), 0.0f);
}

} // namespace brindlow
