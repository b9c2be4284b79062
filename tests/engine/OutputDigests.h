/*
 * Runs each engine part on fixed inputs and hashes every output byte into a 64-bit FNV-1a digest
 * per named part. filterDigests covers filters, smoothers, droop designs, oversamplers and the
 * input meter. shaperDigests covers style curves, shaper models, path integration and kernels, and
 * requires the shaper models to be built first. chainDigests drives one channel harness with
 * settings that move across the programme. engineDigests renders a prepared engine through a
 * schedule of settings changes in pseudo-random host blocks. Inputs come from seeded generators,
 * so each digest depends only on the arithmetic.
 */
#pragma once

// Digests of every bit the engine's parts produce for fixed inputs and moving settings. The
// results are specified down to where values round, so every build (any optimisation level,
// any conforming compiler) must give the same digests. The bench digest programs print them at
// full length for comparing builds; the digest test pins shorter runs of the same programmes.

#include "BandAnalyzer.h"
#include "Biquad.h"
#include "ChannelHarness.h"
#include "CurveAnalysis.h"
#include "Droop.h"
#include "EngineHarness.h"
#include "InputMeter.h"
#include "LoudnessFilter.h"
#include "OnePole.h"
#include "Oversampler.h"
#include "PathIntegration.h"
#include "ShaperKernel.h"
#include "ShaperModelStore.h"
#include "Smoothers.h"
#include "Svf.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace brindlow::test {

// FNV-1a over the bytes of what is added.
struct Digest
{
    // The standard 64-bit FNV offset basis. Two digests with nothing added compare equal.
    std::uint64_t h = 1469598103934665603ull;

    void add(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }

    // Any plain value or record, by its bytes.
    template <typename T>
    void addValue(const T& value)
    {
        // This hashes the object representation, not the value. 0.0 and −0.0, or two NaNs with
        // different payloads, give different digests. When T is an array type such as float[16],
        // all of its elements are hashed.
        add(&value, sizeof value);
    }

    // Every element of a contiguous container.
    template <typename T>
    void addAll(const T& container)
    {
        // The container must have data() and contiguous storage. An empty container adds no bytes
        // and leaves h unchanged.
        add(container.data(), container.size() * sizeof(container[0]));
    }
};

struct NamedDigest
{
    std::string name;
    std::uint64_t value;

    // The defaulted equality compares both the name and the value.
    bool operator==(const NamedDigest&) const = default;
};

using DigestList = std::vector<NamedDigest>;

inline void printDigests(const DigestList& digests)
{
    for (const NamedDigest& d : digests)
        std::printf("%-20s %016llx\n", d.name.c_str(), static_cast<unsigned long long>(d.value));
}

// Filters, smoothers, oversampler, droop design and loudness meter on a fixed signal.
inline DigestList filterDigests()
{
    // This is the shared test signal: a slow sine of 0.5 plus uniform noise of ±0.25 from a fixed
    // seed. Its peak stays below 0.75.
    std::vector<float> x(8192);
    {
        std::mt19937 rng(2024);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = 0.5f * std::sin(0.01f * float(i)) + 0.25f * d(rng);
    }
    const double rates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000};
    DigestList out;

    Digest biquad;
    for (double fs : rates)
        for (int type = -1; type <= 8; ++type)
            for (double f0 : {0.0, 38.0, 1000.0, 30000.0})
            {
                Biquad b;
                // Design types −1 to 8 are swept at four frequencies, including 0 Hz and 30000 Hz.
                // 30000 Hz is above the Nyquist frequency of every rate up to 48 kHz. Type 3 gets
                // a gain of 0 and every other type gets 4.5.
                designBiquad(b, type, fs, f0, 0.707, type == 3 ? 0.0 : 4.5);
                // The cast to the BiquadCoeffs base hashes only the designed coefficients, not the
                // filter's running state.
                biquad.addValue(static_cast<const BiquadCoeffs&>(b));
                for (int i = 0; i < 256; ++i)
                    biquad.addValue(b.process(x[std::size_t(i)]));
            }
    out.push_back({"biquad", biquad.h});

    Digest svf;
    for (double fs : rates)
        for (double gain : {-23.8, -3.0, 0.0, 6.0})
        {
            SvfCoeffs lo, hi;
            svfLowShelf(lo, fs, 256, 0.35, gain);
            svfHighShelf(hi, fs, 993, 0.35, gain);
            SvfState sl, sh;
            for (int i = 0; i < 256; ++i)
            {
                // The factors are recomputed from g and k on each step, so the digest covers
                // svfFactors as well as svfStep.
                svf.addValue(svfStep(sl, svfFactors(lo.g, lo.k), lo, x[std::size_t(i)]));
                svf.addValue(svfStep(sh, svfFactors(hi.g, hi.k), hi, x[std::size_t(i)]));
            }
        }
    out.push_back({"svf", svf.h});

    Digest smoothing;
    {
        SnapSmoother s;
        // The coefficient is e^(−1/60): a one-pole with a time constant of 3000 × 0.02 = 60
        // samples.
        s.setCoefficients(std::exp(-1.0 / (3000.0 * 0.02)));
        for (int i = 0; i < 4000; ++i)
            smoothing.addValue(s.next(x[std::size_t((i / 300) * 7)], 1e-6f));
        // These time constants match the OnePole test cases around 20. Each entry also hashes a
        // step of 0.37 samples, taken from onePoleStep directly.
        for (double tau : {0.5, 1.0, 19.0, 19.99, 20.0, 300.0, 1e6})
        {
            FollowerTimes t;
            setFollowerTimes(t, tau, 3.0 * tau);
            const OnePoleStep half = onePoleStep(0.37, tau);
            for (double v : {t.attack.gain, t.attack.slopeGain, t.release.gain, t.release.slopeGain, half.gain,
                             half.slopeGain})
                smoothing.addValue(v);
        }
    }
    out.push_back({"smoothers", smoothing.h});

    Digest droop;
    for (double fs : rates)
        for (int q = 0; q < 3; ++q)
        {
            DroopCorrection c;
            designDroopCorrection(c, fs, q);
            droop.addValue(c.tap3);
            droop.addValue(c.tap2);
            droop.addValue(c.tap1);
            droop.addValue(c.quadPoints);
            DroopFir fir;
            fir.setTaps(c);
            for (int i = 0; i < 64; ++i)
                droop.addValue(fir.process(x[std::size_t(i)]));
        }
    out.push_back({"droop", droop.h});

    const char* const oversamplerNames[] = {"oversampler 2x", "oversampler 4x", "oversampler 8x"};
    for (int q = 0; q < 3; ++q)
    {
        Digest over;
        Oversampler o;
        // prepare(q + 1) requests 1, 2 or 3 halfband stages, giving 2×, 4× or 8×. The coefficients
        // of every stage are hashed before the audio.
        o.prepare(q + 1);
        for (const HalfbandStage& st : o.stages)
            over.addAll(st.coeffs);
        std::vector<float> y(x.size());
        // tanh(2x) at the top rate is a nonlinearity. It creates harmonics, so the down path's
        // alias rejection affects the digest.
        o.process(x.data(), y.data(), static_cast<int>(x.size()), [](float* top, int n) {
            for (int i = 0; i < n; ++i)
                top[i] = std::tanh(2.0f * top[i]);
        });
        over.addAll(y);
        out.push_back({oversamplerNames[q], over.h});
    }

    Digest meter;
    for (double fs : rates)
    {
        InputMeter m;
        m.prepare(fs);
        m.reset();
        float power[16];
        // This gives 256 blocks of 16 samples. The second channel reads the same signal 2048
        // samples later, so the two channels differ. The highest index read is 4080 + 2048 + 15 =
        // 6143, which stays inside x's 8192 samples.
        for (std::size_t i = 0; i + 16 <= 4096; i += 16)
        {
            m.updateBandSpectrum();
            m.process(&x[i], &x[i + 2048], 16, power);
            // power is a float[16], so addValue hashes all 16 band powers of the block.
            meter.addValue(power);
        }
        meter.addValue(m.bandSmoothed);
        meter.addValue(m.bandAnalyzer.bandPowers);
    }
    out.push_back({"loudness meter", meter.h});
    return out;
}

// Style curves, shaper models, path integration and the shaper kernel; needs the built models.
inline DigestList shaperDigests()
{
    DigestList out;
    Digest models;
    for (int style = 0; style < 5; ++style)
    {
        // The returned pointer is dereferenced unchecked. The caller must have built the models
        // first, as the digest test does with prepareShaperModels.
        const ShaperModel& m = *getShaperModel(style);
        models.addAll(m.segments);
        models.addAll(m.momentTree);
        models.addAll(m.originSums);
        models.addAll(m.originPolys);
        for (int phase = 0; phase < 2; ++phase)
        {
            models.addAll(m.anchorSums[std::size_t(phase)]);
            models.addAll(m.anchorPolys[std::size_t(phase)]);
        }
    }
    out.push_back({"shaper models", models.h});

    Digest analysis;
    analysis.addAll(sineTable24);
    for (const auto& row : harmonicTable)
        analysis.addAll(row);
    for (int style = 0; style < 5; ++style)
    {
        analysis.addValue(curveDeviationEnergy(styleTable[std::size_t(style)], 0.7f, -0.1f));
        // The step 0.125 is exact in float, so x takes exactly the 49 values from −3 to 3.
        for (float x = -3.0f; x <= 3.0f; x += 0.125f)
            analysis.addValue(styleTable[std::size_t(style)].shape(x));
    }
    out.push_back({"curve analysis", analysis.h});

    Digest pieces;
    const ShaperModel& tube = *getShaperModel(1);
    PathCache cache;
    for (int n = 0; n < 20000; ++n)
    {
        // G swings up to ±50 under a slow envelope, and F follows G with a fast ripple of 0.3. On
        // even n, integratePath gets hermiteMoments<4>.t[1]; on odd n it gets nullptr, so both
        // forms are hashed.
        const double G = 50.0 * std::sin(n * 0.0137) * std::sin(n * 0.00071);
        const double F = G + 0.3 * std::sin(n * 0.91);
        pieces.addValue(integratePath(G, F, 0.25, 0.25, cache, tube, n % 2 == 0 ? hermiteMoments<4>.t[1] : nullptr));
        pieces.addValue(tube.moments(G, F));
    }
    out.push_back({"path integration", pieces.h});

    Digest kernels;
    // The loops give 5 styles × 3 quadrature counts × 3 sub-step counts = 45 kernel
    // configurations. Each one gets a fresh state.
    for (int style = 0; style < 5; ++style)
        for (const int P : {16, 8, 4})
            for (const int K : {4, 2, 1})
            {
                const ShaperModel* m = getShaperModel(style);
                const double bias = styleTable[std::size_t(style)].biasOffset;
                DroopCorrection droop;
                droop.quadPoints = P;
                // (P + K) % 3 varies qualityIndex across the configurations. For example, P = 16
                // and K = 4 give 2, and P = 8 and K = 1 give 0.
                droop.qualityIndex = (P + K) % 3;
                ShaperKernelState state;
                state.configure(styleTable[std::size_t(style)], droop, 96000.0, bias, m);
                state.subSteps = K;
                const ShaperKernelFunction kernel = selectShaperKernel(P, K);
                for (int n = 0; n < 2000; ++n)
                {
                    // The bias stays fixed for the first 1000 samples. After that it moves by up
                    // to ±0.3, rounded through float like a parameter value.
                    const double b = n < 1000 ? bias : double(float(bias + 0.3 * std::sin(n * 0.003)));
                    // The drive signal is rounded to float before the bias is added in double.
                    const double x = double(float(30.0 * std::sin(n * 0.05) * std::sin(n * 0.0021))) + b;
                    kernels.addValue(kernel(state, x, b, m));
                }
                // The followers' end values are hashed too, so state drift that leaves the outputs
                // unchanged still moves the digest.
                kernels.addValue(state.excessFollower.value);
                kernels.addValue(state.magnitudeFollower.value);
            }
    out.push_back({"shaper kernels", kernels.h});
    return out;
}

// One instance (chain, control step and automatic gain) on a programme of `length` samples with
// drive, bias, tone and low cut moving along it, per rate, quality and style.
inline DigestList chainDigests(std::initializer_list<double> rates, int length)
{
    const char* const styleNames[] = {"Tape", "Tube", "Transformer", "Triode", "Pentode"};
    std::mt19937 rng(2025);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> left(static_cast<std::size_t>(length)), right(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        // The left channel is a tone plus noise. The right channel is half the tone plus
        // independent noise, so the channels differ.
        const float tone = 0.6f * std::sin(0.031f * float(i));
        left[std::size_t(i)] = tone + noise(rng);
        right[std::size_t(i)] = 0.5f * tone + noise(rng);
    }
    DigestList out;
    for (double fs : rates)
        for (int quality = 0; quality < 3; ++quality)
            for (int style = 0; style < 5; ++style)
            {
                ChannelHarness h;
                h.prepare(fs);
                EngineSettings s;
                s.style = style;
                s.quality = quality;
                s.drive = 4.0f;
                s.lowcut = 60.0f;
                s.highcut = 9000.0f;
                s.steep = style % 2 == 1;
                s.thump = style % 2 == 0;
                s.autogain = true;
                h.start(s);
                std::vector<float> l = left, r = right;
                // The programme is processed in blocks of 100. Settings change only between
                // blocks, and the last block is shortened to whatever remains.
                for (int done = 0; done < length; done += 100)
                {
                    const float t = float(done) / float(length);
                    h.settings.drive = 4.0f + 6.0f * t;
                    h.settings.bias = 0.8f * t - 0.4f;
                    // Tone jumps from 0 to 8 halfway through, and low cut jumps from 60 to 250 Hz
                    // a third of the way in. Drive ramps from 4 to 10, and bias ramps from −0.4 to
                    // 0.4.
                    h.settings.tone = done < length / 2 ? 0.0f : 8.0f;
                    h.settings.lowcut = done < length / 3 ? 60.0f : 250.0f;
                    h.process(l.data() + done, r.data() + done, std::min(100, length - done));
                }
                Digest d;
                d.addAll(l);
                d.addAll(r);
                char name[40];
                // 2 << quality names the factor as 2, 4 or 8.
                std::snprintf(name, sizeof name, "%.0f Hz %dx %s", fs, 2 << quality, styleNames[style]);
                out.push_back({name, d.h});
            }
    return out;
}

// The whole engine through style, drive, low cut, tone, output, quality and punish changes (with
// instance switches and a reversal), in host blocks of pseudo-random sizes, per rate and quality.
inline DigestList engineDigests(std::initializer_list<double> rates, bool autoGain = true)
{
    DigestList out;
    for (double fs : rates)
        for (int quality = 0; quality < 3; ++quality)
        {
            EngineSettings s;
            s.quality = quality;
            s.drive = 5.0f;
            s.autogain = autoGain;
            s.mix = 0.8f;
            // Each change pairs a sample position with a full snapshot of the settings. `then`
            // edits s in place before pushing it, so each snapshot keeps all the earlier edits.
            std::vector<SettingsChange> changes{{0, s}};
            const auto then = [&](int at, auto&& edit) {
                edit(s);
                changes.push_back({at, s});
            };
            then(3000, [](EngineSettings& t) { t.style = 2; });
            then(6000, [](EngineSettings& t) {
                t.drive = 8.0f;
                t.generation = 1;
            });
            then(6900, [](EngineSettings& t) {
                t.drive = 5.0f;
                t.generation = 2;
            });
            then(10000, [](EngineSettings& t) {
                t.lowcut = 250.0f;
                t.generation = 3;
            });
            then(14000, [](EngineSettings& t) {
                t.tone = -5.0f;
                t.output = 3.0f;
                t.bias = 0.4f;
            });
            then(17000, [&](EngineSettings& t) {
                // The quality switches to the next of the three and wraps from 2 back to 0.
                t.quality = (quality + 1) % 3;
                t.mix = 0.5f;
            });
            then(21000, [](EngineSettings& t) { t.punish = 9.0f; });
            then(24000, [](EngineSettings& t) { t.punish = 0.0f; });

            auto engine = preparedEngine(fs);
            Stereo audio = programme(30000, 0.35f);
            unsigned state = 1;
            // A fixed-seed linear congruential generator picks host block sizes from 1 to 300. The
            // block boundaries are therefore the same on every run but fall irregularly against
            // the change positions.
            render(*engine, audio, changes, [&] {
                state = state * 1103515245u + 12345u;
                return int(1 + (state >> 16) % 300);
            });
            Digest d;
            d.addAll(audio.left);
            d.addAll(audio.right);
            char name[48];
            std::snprintf(name, sizeof name, "%.0f Hz q%d%s", fs, quality, autoGain ? "" : " Auto Gain off");
            out.push_back({name, d.h});
        }
    return out;
}

} // namespace brindlow::test
