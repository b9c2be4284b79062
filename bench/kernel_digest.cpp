// Prints a digest of every bit the engine's filters, smoothers, oversampler, droop design and
// loudness meter produce for fixed inputs. The results are specified down to where values
// round, so builds at different optimisation levels (or compilers) must print the same lines:
//   build/bench/kernel_digest > a.txt; build-O0/bench/kernel_digest > b.txt; diff a.txt b.txt

#include "BandAnalyzer.h"
#include "Biquad.h"
#include "Droop.h"
#include "InputMeter.h"
#include "LoudnessFilter.h"
#include "OnePole.h"
#include "Oversampler.h"
#include "Smoothers.h"
#include "Svf.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace brindlow;

namespace {

struct Digest
{
    std::uint64_t h = 1469598103934665603ull; // FNV-1a

    void add(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    void add(double x) { add(&x, sizeof x); }
    void add(float x) { add(&x, sizeof x); }
    void add(const BiquadCoeffs& c)
    {
        for (double x : {c.b0, c.b1, c.b2, c.a1, c.a2})
            add(x);
    }
};

void print(const char* name, const Digest& d)
{
    std::printf("%-20s %016llx\n", name, static_cast<unsigned long long>(d.h));
}

std::vector<float> signal(std::size_t n)
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0.5f * std::sin(0.01f * float(i)) + 0.25f * d(rng);
    return v;
}

const double kRates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000};

} // namespace

int main()
{
    const std::vector<float> x = signal(8192);

    Digest biquad;
    for (double fs : kRates)
        for (int type = -1; type <= 8; ++type)
            for (double f0 : {0.0, 38.0, 1000.0, 30000.0})
            {
                Biquad b;
                designBiquad(b, type, fs, f0, 0.707, type == 3 ? 0.0 : 4.5);
                biquad.add(b);
                for (int i = 0; i < 256; ++i)
                    biquad.add(b.process(x[i]));
            }
    print("biquad", biquad);

    Digest svf;
    for (double fs : kRates)
        for (double gain : {-23.8, -3.0, 0.0, 6.0})
        {
            SvfCoeffs lo, hi;
            svfLowShelf(lo, fs, 256, 0.35, gain);
            svfHighShelf(hi, fs, 993, 0.35, gain);
            SvfState sl, sh;
            for (int i = 0; i < 256; ++i)
            {
                svf.add(svfStep(sl, svfFactors(lo.g, lo.k), lo, x[i]));
                svf.add(svfStep(sh, svfFactors(hi.g, hi.k), hi, x[i]));
            }
        }
    print("svf", svf);

    Digest smoothing;
    {
        SnapSmoother s;
        s.setCoefficients(std::exp(-1.0 / (3000.0 * 0.02)));
        for (int i = 0; i < 4000; ++i)
            smoothing.add(s.next(x[(i / 300) * 7], 1e-6f));
        for (double tau : {0.5, 1.0, 19.0, 19.99, 20.0, 300.0, 1e6})
        {
            FollowerTimes t;
            setFollowerTimes(t, tau, 3.0 * tau);
            const OnePoleStep half = onePoleStep(0.37, tau);
            for (double v : {t.attack.gain, t.attack.slopeGain, t.release.gain, t.release.slopeGain, half.gain, half.slopeGain})
                smoothing.add(v);
        }
    }
    print("smoothers", smoothing);

    Digest droop;
    for (double fs : kRates)
        for (int q = 0; q < 3; ++q)
        {
            DroopCorrection c;
            designDroopCorrection(c, fs, q);
            droop.add(c.tap3);
            droop.add(c.tap2);
            droop.add(c.tap1);
            droop.add(&c.quadPoints, sizeof c.quadPoints);
            DroopFir fir;
            fir.setTaps(c);
            for (int i = 0; i < 64; ++i)
                droop.add(fir.process(x[i]));
        }
    print("droop", droop);

    for (int q = 0; q < 3; ++q)
    {
        Digest over;
        Oversampler o;
        o.prepare(q + 1);
        for (const HalfbandStage& st : o.stages)
            over.add(st.coeffs.data(), st.coeffs.size() * sizeof(float));
        std::vector<float> out(x.size());
        o.process(x.data(), out.data(), static_cast<int>(x.size()), [](float* top, int n) {
            for (int i = 0; i < n; ++i)
                top[i] = std::tanh(2.0f * top[i]);
        });
        over.add(out.data(), out.size() * sizeof(float));
        const char* names[] = {"oversampler 2x", "oversampler 4x", "oversampler 8x"};
        print(names[q], over);
    }

    Digest meter;
    for (double fs : kRates)
    {
        InputMeter m;
        m.prepare(fs);
        m.reset();
        float power[16];
        for (std::size_t i = 0; i + 16 <= 4096; i += 16)
        {
            m.updateBandSpectrum();
            m.process(&x[i], &x[i + 2048], 16, power);
            meter.add(power, sizeof power);
        }
        meter.add(m.bandSmoothed, sizeof m.bandSmoothed);
        meter.add(m.bandAnalyzer.bandPowers, sizeof m.bandAnalyzer.bandPowers);
    }
    print("loudness meter", meter);
    return 0;
}
