#include "InputMeter.h"

#include "SampleRate.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace brindlow {
namespace {

constexpr int bandCount = BandAnalyzer::bandCount;
using BandMatrix = double[bandCount][bandCount];

// Inverts m in place of `inverse` by Gauss-Jordan elimination with partial pivoting over the
// first n rows and columns; false if m is singular there.
bool invert(BandMatrix& m, BandMatrix& inverse, int n)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            inverse[i][j] = i == j ? 1.0 : 0.0;
    for (int c = 0; c < n; ++c)
    {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c]))
                pivot = r;
        if (!(std::fabs(m[pivot][c]) > 1e-12))
            return false;
        std::swap(m[c], m[pivot]);
        std::swap(inverse[c], inverse[pivot]);
        const double d = m[c][c];
        for (int j = 0; j < n; ++j)
        {
            m[c][j] /= d;
            inverse[c][j] /= d;
        }
        for (int r = 0; r < n; ++r)
        {
            if (r == c)
                continue;
            const double f = m[r][c];
            for (int j = 0; j < n; ++j)
            {
                m[r][j] -= f * m[c][j];
                inverse[r][j] -= f * inverse[c][j];
            }
        }
    }
    return true;
}

// Band j's power for an input whose power lies evenly over log frequency within each half octave
// k: the mean of band j's power response over half octave k (8 points), into `leakage`. Bands
// whose centres sit together at the top of a low rate count once, by the first of them: their
// indices go into `distinct`, and the number of them is returned.
int bandLeakage(const BandAnalyzer& bank, double sampleRate, int distinct[bandCount], BandMatrix& leakage)
{
    int n = 0;
    for (int j = 0; j < bandCount; ++j)
        if (n == 0 || bank.bandCentres[j] > bank.bandCentres[distinct[n - 1]] * 1.0001f)
            distinct[n++] = j;

    constexpr int points = 8;
    for (auto& row : leakage)
        std::fill(std::begin(row), std::end(row), 0.0);
    for (int k = 0; k < n; ++k)
    {
        const double centre = bank.bandCentres[distinct[k]];
        const double lower = k > 0 ? std::sqrt(centre * bank.bandCentres[distinct[k - 1]]) : centre * 0.8408964;
        const double upper = std::min(k + 1 < n ? std::sqrt(centre * bank.bandCentres[distinct[k + 1]])
                                                : centre * 1.1892071,
                                      0.49 * sampleRate);
        for (int p = 0; p < points; ++p)
        {
            const double f = lower * std::pow(upper / lower, (p + 0.5) / points);
            for (int j = 0; j < n; ++j)
                leakage[j][k] += svfPowerResponse(bank.bandSections[distinct[j]], f, sampleRate) / points;
        }
    }
    return n;
}

// The unmixing of the band powers: band j's power is the sum over the half octaves k of the
// power there times band j's leakage from it (bandLeakage), and `out` inverts that.
void designBandUnmixing(const BandAnalyzer& bank, double sampleRate, BandMatrix& out)
{
    int distinct[bandCount];
    BandMatrix leakage;
    const int n = bandLeakage(bank, sampleRate, distinct, leakage);
    BandMatrix inverse = {};
    for (auto& row : out)
        std::fill(std::begin(row), std::end(row), 0.0);
    if (!invert(leakage, inverse, n))
    {
        for (int k = 0; k < n; ++k)
            out[distinct[k]][distinct[k]] = 1.0; // unreachable for the bank's designs: the bands as they are
        return;
    }
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            out[distinct[k]][distinct[j]] = inverse[k][j];
}

// Above the reference rate, from the band powers to those the bank at the reference rate would
// give for the same input: its leakage after this rate's unmixing. False where the two banks do
// not have the same number of distinct bands.
bool designBandRemixing(const BandMatrix& unmixing, BandMatrix& out)
{
    BandAnalyzer reference;
    reference.prepare(InputMeter::referenceRate);
    int distinct[bandCount];
    BandMatrix leakage;
    if (bandLeakage(reference, InputMeter::referenceRate, distinct, leakage) != bandCount)
        return false;
    for (int j = 0; j < bandCount; ++j)
        for (int i = 0; i < bandCount; ++i)
        {
            double sum = 0.0;
            for (int k = 0; k < bandCount; ++k)
                sum += leakage[j][k] * unmixing[k][i];
            out[j][i] = sum;
        }
    return true;
}

} // namespace

void InputMeter::prepare(double sampleRate)
{
    if (!isUsableSampleRate(sampleRate))
        return;
    designLoudnessFilter(inputLoudness[0], sampleRate);
    designLoudnessFilter(inputLoudness[1], sampleRate);
    bandAnalyzer.prepare(sampleRate);
    clearBandAnalysis(bandAnalyzer);
    bandSmoothingCoefficient = static_cast<float>(std::exp(-16.0 / (0.4 * sampleRate)));
    designBandUnmixing(bandAnalyzer, sampleRate, bandUnmixing);
    bandRemixed = sampleRate > referenceRate && designBandRemixing(bandUnmixing, bandRemixing);
    simd = preparedSimdLevel();
}

void InputMeter::reset()
{
    inputLoudness[0].clear();
    inputLoudness[1].clear();
    clearBandAnalysis(bandAnalyzer);
    std::fill(std::begin(bandSnapshot), std::end(bandSnapshot), 0.0f);
    bandSmoothedValid = false;
}

void InputMeter::process(const float* left, const float* right, int count, float* inputPower)
{
    // The loudness filters and the bands do not feed each other back, so a run goes through the
    // filters first and then through the bands, each in its own lanes.
    constexpr int chunk = 16;
    for (int start = 0; start < count; start += chunk)
    {
        const int n = std::min(chunk, count - start);
        float yL[chunk], yR[chunk];
        processLoudnessPair(inputLoudness[0], inputLoudness[1], left + start, right + start, yL, yR, n, simd);
        for (int i = 0; i < n; ++i)
            inputPower[start + i] = (yL[i] * yL[i] + yR[i] * yR[i]) * 0.5f;
        bandAnalyzer.processRun(yL, yR, n);
    }
}

void InputMeter::updateBandSpectrum()
{
    std::copy(std::begin(bandAnalyzer.bandPowers), std::end(bandAnalyzer.bandPowers), std::begin(bandSnapshot));
    if (bandSmoothedValid)
    {
        for (int j = 0; j < BandAnalyzer::bandCount; ++j)
            bandSmoothed[j] = bandSnapshot[j] + (bandSmoothed[j] - bandSnapshot[j]) * bandSmoothingCoefficient;
    }
    else
    {
        std::copy(std::begin(bandSnapshot), std::end(bandSnapshot), std::begin(bandSmoothed));
    }
    bandSmoothedValid = true;
}

double InputMeter::spectrumDeviationDb() const
{
    // A band present in one spectrum and absent in the other counts as far off.
    constexpr double absentDb = 100.0;
    double total = 0.0;
    for (const float p : bandSmoothed)
        total += static_cast<double>(p);
    if (!(total > 1e-30))
        return absentDb;
    double deviation = 0.0;
    for (int j = 0; j < BandAnalyzer::bandCount; ++j)
    {
        const double slow = bandSmoothed[j];
        const double fast = bandSnapshot[j];
        if (slow > 1e-30 && fast > 1e-30)
            deviation += slow / total * std::fabs(10.0 * std::log10(fast / slow));
        else if (slow > 1e-30 || fast > 1e-30)
            deviation += (slow > 1e-30 ? slow / total : 0.0) * absentDb;
    }
    return deviation;
}

namespace {

void unmix(const BandMatrix& unmixing, const double* bands, double* out)
{
    for (int k = 0; k < bandCount; ++k)
    {
        double p = 0.0;
        for (int j = 0; j < bandCount; ++j)
            p += unmixing[k][j] * bands[j];
        out[k] = std::max(p, 0.0);
    }
}

} // namespace

void InputMeter::levelSpectrum(double out[BandAnalyzer::bandCount]) const
{
    // A one-pole of 0.4 s over the band power is 3/4 of that power smoothed by 0.1 s and then by
    // 0.4 s plus 1/4 of it smoothed by 0.1 s alone.
    double seen[bandCount];
    for (int j = 0; j < bandCount; ++j)
        seen[j] = 0.75 * static_cast<double>(bandSmoothed[j]) + 0.25 * static_cast<double>(bandSnapshot[j]);
    unmix(bandUnmixing, seen, out);
}

void InputMeter::unmixedSpectrum(double out[BandAnalyzer::bandCount]) const
{
    double slow[bandCount];
    std::copy(std::begin(bandSmoothed), std::end(bandSmoothed), slow);
    unmix(bandUnmixing, slow, out);
}

void InputMeter::referenceSpectrum(double out[BandAnalyzer::bandCount]) const
{
    if (!bandRemixed)
    {
        std::copy(std::begin(bandSmoothed), std::end(bandSmoothed), out);
        return;
    }
    for (int j = 0; j < bandCount; ++j)
    {
        double p = 0.0;
        for (int i = 0; i < bandCount; ++i)
            p += bandRemixing[j][i] * static_cast<double>(bandSmoothed[i]);
        out[j] = std::max(p, 0.0);
    }
}

} // namespace brindlow
