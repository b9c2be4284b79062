#include "BandAnalyzer.h"

#include "SampleRate.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <numbers>


namespace brindlow {
namespace {

// The bank laid out band-parallel for a run: every quantity as its own array, padded to a whole
// number of the widest registers (the padding lanes run on zeros and are never stored back). The
// factors are the bank's own, laid out so by prepare; the states and powers are copied in and out.
constexpr int paddedBands = BandAnalyzer::laneBands;

struct BandLanes
{
    alignas(32) float ic1[2][paddedBands];
    alignas(32) float ic2[2][paddedBands];
    alignas(32) float power[paddedBands];
    const float* a1;
    const float* a2;
    const float* a3;
    const float* m0;
    const float* m1;
    const float* m2;
};

void loadLanes(const BandAnalyzer& bank, BandLanes& l)
{
    constexpr int bands = BandAnalyzer::bandCount;
    for (int c = 0; c < 2; ++c)
    {
        for (int j = 0; j < bands; ++j)
        {
            l.ic1[c][j] = bank.bandStates[c][j].ic1eq;
            l.ic2[c][j] = bank.bandStates[c][j].ic2eq;
        }
        for (int j = bands; j < paddedBands; ++j)
            l.ic1[c][j] = l.ic2[c][j] = 0.0f;
    }
    for (int j = 0; j < bands; ++j)
        l.power[j] = bank.bandPowers[j];
    for (int j = bands; j < paddedBands; ++j)
        l.power[j] = 0.0f;
    l.a1 = bank.laneFactors[0];
    l.a2 = bank.laneFactors[1];
    l.a3 = bank.laneFactors[2];
    l.m0 = bank.laneFactors[3];
    l.m1 = bank.laneFactors[4];
    l.m2 = bank.laneFactors[5];
}

void storeLanes(BandAnalyzer& bank, const BandLanes& l)
{
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < BandAnalyzer::bandCount; ++j)
        {
            bank.bandStates[c][j].ic1eq = l.ic1[c][j];
            bank.bandStates[c][j].ic2eq = l.ic2[c][j];
        }
    for (int j = 0; j < BandAnalyzer::bandCount; ++j)
        bank.bandPowers[j] = l.power[j];
}

#if BRINDLOW_X86
// The run with the bands side by side, in vectors of V (GCC's vector extension: four floats for
// SSE2, eight for AVX2): per lane exactly svfStep on each channel and the power smoothing of
// BandAnalyzer::process, operation for operation. Inlined into each instruction set's function.
// (The lambdas pass vectors by value; they are inlined within this file, so the note that such
// passing differs between instruction sets does not apply.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <typename V>
[[gnu::always_inline]] inline void bandRunLanes(BandLanes& l, float coefficient, const float* left,
                                                const float* right, int count)
{
    constexpr int width = static_cast<int>(sizeof(V) / sizeof(float));
    auto load = [](const float* p) {
        V v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    };
    auto store = [](float* p, const V& v) { __builtin_memcpy(p, &v, sizeof v); };
    const V zero{};
    for (int i = 0; i < count; ++i)
    {
        const V x[2] = {zero + left[i], zero + right[i]};
        for (int j = 0; j < paddedBands; j += width)
        {
            const V a1 = load(l.a1 + j);
            const V a2 = load(l.a2 + j);
            const V a3 = load(l.a3 + j);
            V out[2];
            for (int c = 0; c < 2; ++c)
            {
                const V ic1 = load(l.ic1[c] + j);
                const V ic2 = load(l.ic2[c] + j);
                const V d = x[c] - ic2;
                const V band = a1 * ic1 + a2 * d;
                const V low = ic2 + a2 * ic1 + a3 * d;
                store(l.ic1[c] + j, 2.0f * band - ic1);
                store(l.ic2[c] + j, 2.0f * low - ic2);
                out[c] = load(l.m0 + j) * x[c] + load(l.m1 + j) * band + load(l.m2 + j) * low;
            }
            const V sum = out[0] + out[1];
            const V difference = out[0] - out[1];
            const V h = 0.25f * (sum * sum + difference * difference);
            store(l.power + j, h + (load(l.power + j) - h) * coefficient);
        }
    }
}

#pragma GCC diagnostic pop

using FourFloats = float __attribute__((vector_size(16)));
using EightFloats = float __attribute__((vector_size(32)));

void bandRunSse2(BandLanes& l, float coefficient, const float* left, const float* right, int count)
{
    bandRunLanes<FourFloats>(l, coefficient, left, right, count);
}

[[gnu::target("avx2")]] void bandRunAvx2(BandLanes& l, float coefficient, const float* left, const float* right,
                                         int count)
{
    bandRunLanes<EightFloats>(l, coefficient, left, right, count);
}
#endif

} // namespace

void BandAnalyzer::prepare(double sampleRate)
{
    if (!isUsableSampleRate(sampleRate))
        return;
    const float k = 0.34843206f;
    for (int i = 0; i < bandCount; ++i)
    {
        const double centre = std::min(0.45 * sampleRate, 31.25 * std::pow(2.0, 0.5 * i));
        bandCentres[i] = static_cast<float>(centre);
        const float g = static_cast<float>(std::tan(std::numbers::pi * centre / sampleRate));
        bandSections[i] = SvfCoeffs{g, k, 0.0f, k, 0.0f};
        bandA1[i] = 1.0f / ((g + k) * g + 1.0f);
        bandA2[i] = bandA1[i] * g;
        bandA3[i] = g * g * bandA1[i];
    }
    for (int i = 0; i < bandCount; ++i)
    {
        const float lanes[6] = {bandA1[i], bandA2[i], bandA3[i], bandSections[i].m0, bandSections[i].m1,
                                bandSections[i].m2};
        for (int f = 0; f < 6; ++f)
            laneFactors[f][i] = lanes[f];
    }
    bandPowerCoefficient = static_cast<float>(std::exp(-1.0 / (0.1 * sampleRate)));
    simd = preparedSimdLevel();
}

void BandAnalyzer::process(float left, float right)
{
    for (int j = 0; j < bandCount; ++j)
    {
        const SvfFactors factors{bandA1[j], bandA2[j], bandA3[j]};
        const float outL = svfStep(bandStates[0][j], factors, bandSections[j], left);
        const float outR = svfStep(bandStates[1][j], factors, bandSections[j], right);
        const float sum = outL + outR;
        const float difference = outL - outR;
        const float h = 0.25f * (sum * sum + difference * difference); // mean of the two squares
        bandPowers[j] = h + (bandPowers[j] - h) * bandPowerCoefficient;
    }
}

void BandAnalyzer::processRun(const float* left, const float* right, int count)
{
#if BRINDLOW_X86
    if (simd != SimdLevel::scalar && count > 0)
    {
        BandLanes lanes;
        loadLanes(*this, lanes);
        if (simd >= SimdLevel::avx2 && supportedSimdLevel() >= SimdLevel::avx2)
            bandRunAvx2(lanes, bandPowerCoefficient, left, right, count);
        else
            bandRunSse2(lanes, bandPowerCoefficient, left, right, count);
        storeLanes(*this, lanes);
        return;
    }
#endif
    for (int i = 0; i < count; ++i)
        process(left[i], right[i]);
}

void clearBandAnalysis(BandAnalyzer& bank)
{
    for (auto& channel : bank.bandStates)
        for (SvfState& s : channel)
            s = SvfState{};
    std::fill(std::begin(bank.bandPowers), std::end(bank.bandPowers), 0.0f);
}

} // namespace brindlow
