#pragma once

// Test helper: repeatable programme material for judging switches by ear-level measures (a drum
// loop with a low kick and hi-hat bursts, pink noise, a sine), a render that toggles between two
// settings at fixed intervals, and the two bounds a switch must keep against the steady renders of
// the settings it joins: its peaks (in 5 ms windows) over the louder and its level (RMS in 50 ms
// windows) under the quieter.

#include "EngineHarness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace brindlow::test {

// 120 bpm: a kick on every beat (a 55 Hz body with a short pitch drop from 150 Hz) and a
// high-passed noise burst on every eighth, the off-beat ones louder; the kick is centred, the
// hats differ between the channels. Peaks near 0.85. hatGain scales the hats (1: as made).
inline Stereo drumLoop(double fs, int length, unsigned seed = 11, float hatGain = 1.0f)
{
    Stereo s{std::vector<float>(std::size_t(length)), std::vector<float>(std::size_t(length))};
    const int beat = int(std::lround(0.5 * fs));
    const int eighth = beat / 2;
    const double twoPi = 6.283185307179586;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    double phase = 0.0;
    float previous[2] = {};
    for (int i = 0; i < length; ++i)
    {
        const double kickTime = double(i % beat) / fs;
        if (i % beat == 0)
            phase = 0.0;
        phase += twoPi * (55.0 + 95.0 * std::exp(-kickTime / 0.012)) / fs;
        const float kick = float(0.7 * std::exp(-kickTime / 0.16) * std::sin(phase));

        const int inEighth = i % eighth;
        const bool offBeat = (i / eighth) % 2 == 1;
        const float hatEnvelope =
            float((offBeat ? 0.3 : 0.15) * std::exp(-double(inEighth) / (0.02 * fs))) * hatGain;
        for (int c = 0; c < 2; ++c)
        {
            const float noise = white(rng);
            const float hat = (noise - previous[c]) * 0.5f * hatEnvelope; // first difference: bright
            previous[c] = noise;
            (c == 0 ? s.left : s.right)[std::size_t(i)] = kick + hat;
        }
    }
    return s;
}

// Pink noise (a sum of one-pole filtered white noise, -3 dB per octave from about 10 Hz to well
// above 10 kHz), independent on the two channels, at an RMS of about 0.1.
inline Stereo pinkNoise(int length, unsigned seed = 5)
{
    Stereo s{std::vector<float>(std::size_t(length)), std::vector<float>(std::size_t(length))};
    std::mt19937 rng(seed);
    std::normal_distribution<float> white(0.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        float b[7] = {};
        std::vector<float>& out = c == 0 ? s.left : s.right;
        for (int i = 0; i < length; ++i)
        {
            const float w = white(rng);
            b[0] = 0.99886f * b[0] + w * 0.0555179f;
            b[1] = 0.99332f * b[1] + w * 0.0750759f;
            b[2] = 0.96900f * b[2] + w * 0.1538520f;
            b[3] = 0.86650f * b[3] + w * 0.3104856f;
            b[4] = 0.55000f * b[4] + w * 0.5329522f;
            b[5] = -0.7616f * b[5] - w * 0.0168980f;
            const float pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362f;
            b[6] = w * 0.115926f;
            out[std::size_t(i)] = pink * 0.033f;
        }
    }
    return s;
}

// The same sound at twice the rate, band-limited to 22 kHz: `length` samples of the input
// interpolated by a Hann-windowed sinc of 97 taps per phase. The drum loop made at 96 kHz is
// another sound than at 48 kHz (its hats are noise differenced per sample, so most of their
// power lies above 24 kHz); brought up from 48 kHz it is the same audible loop at both rates.
inline Stereo atTwiceTheRate(const Stereo& in, int length)
{
    Stereo out{std::vector<float>(std::size_t(length)), std::vector<float>(std::size_t(length))};
    constexpr int taps = 48;
    constexpr double cutoff = 0.46; // of the input's rate
    const double pi = 3.141592653589793;
    const int available = int(in.size());
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float>& x = c == 0 ? in.left : in.right;
        std::vector<float>& y = c == 0 ? out.left : out.right;
        for (int i = 0; i < length; ++i)
        {
            const double t = 0.5 * i;
            const int middle = i / 2;
            double sum = 0.0;
            for (int k = std::max(0, middle - taps); k <= std::min(available - 1, middle + taps); ++k)
            {
                const double d = t - k;
                const double window = 0.5 + 0.5 * std::cos(pi * d / (taps + 1));
                const double kernel = d == 0.0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * d) / (pi * d);
                sum += double(x[std::size_t(k)]) * kernel * window;
            }
            y[std::size_t(i)] = float(sum);
        }
    }
    return out;
}

// The drum loop with its hats 6.7 dB down: the kick carries most of what the meter hears, as in
// the loop made at 96 kHz, whose hats lie mostly above the meter's 20 kHz low-pass.
inline Stereo kickHeavyDrumLoop(double fs, int length)
{
    return drumLoop(fs, length, 11, 0.4624f);
}

// The 48 kHz drum loop at 96 kHz (see atTwiceTheRate).
inline Stereo drumLoopFrom48k(int length)
{
    return atTwiceTheRate(drumLoop(48000.0, length / 2 + 64), length);
}

inline Stereo sine(double fs, int length, double hz = 110.0, float level = 0.35f)
{
    Stereo s{std::vector<float>(std::size_t(length)), std::vector<float>(std::size_t(length))};
    for (int i = 0; i < length; ++i)
    {
        const float v = level * float(std::sin(6.283185307179586 * hz * double(i) / fs));
        s.left[std::size_t(i)] = v;
        s.right[std::size_t(i)] = v;
    }
    return s;
}

// Settings the switch tables share, as edits of a base: two factory programs' values and a low
// cut that moves while a steep high cut comes on (a part of another pair of programs).
inline void lowCut150(EngineSettings& s)
{
    s.lowcut = 150.0f;
}

inline void lowCut420SteepHighCut(EngineSettings& s)
{
    s.lowcut = 420.0f;
    s.highcut = 3400.0f;
    s.steep = true;
}

inline void warmMicValues(EngineSettings& s)
{
    s.style = 1;
    s.drive = 3.0f;
    s.lowcut = 80.0f;
    s.tone = -1.0f;
    s.highcut = 15000.0f;
}

inline void brokenJukeboxValues(EngineSettings& s)
{
    s.style = 2;
    s.drive = 8.5f;
    s.punish = 7.0f;
    s.bias = 0.8f;
    s.lowcut = 300.0f;
    s.highcut = 2800.0f;
    s.steep = true;
}

inline void subSafeValues(EngineSettings& s)
{
    s.drive = 5.0f;
    s.lowcut = 150.0f;
    s.tone = 1.0f;
    s.mix = 0.5f;
}

inline void loFiPhoneValues(EngineSettings& s)
{
    s.style = 4;
    s.drive = 5.0f;
    s.punish = 2.0f;
    s.lowcut = 420.0f;
    s.highcut = 3400.0f;
    s.steep = true;
}

// The input through a fresh engine in host blocks of `block`, with the settings of segment k
// (each `segment` samples long) given by settingsAt(k): a setting toggled every `segment` samples.
inline Stereo renderSegments(double fs, const Stereo& input, int segment, int block,
                             const std::function<EngineSettings(int)>& settingsAt)
{
    auto engine = preparedEngine(fs);
    Stereo out = input;
    std::vector<SettingsChange> changes;
    for (int at = 0, k = 0; at < int(out.size()); at += segment, ++k)
        changes.push_back({at, settingsAt(k)});
    render(*engine, out, changes, [block] { return block; });
    return out;
}

inline Stereo renderSteady(double fs, const Stereo& input, int block, const EngineSettings& s)
{
    auto engine = preparedEngine(fs);
    Stereo out = input;
    render(*engine, out, s, block);
    return out;
}

// How far a switched render leaves the steady renders of the two settings it joins, over
// [from, to): the largest peak of a 5 ms window above the louder steady peak of that window, and
// the lowest RMS of a 50 ms window (taken every 25 ms) below the quieter steady RMS, both in dB
// with the sample positions where they occur. Windows where a steady render is all but silent
// (under -80 dBFS) are not judged.
struct SwitchLevels
{
    double peakOverDb = -1e9;
    int peakAt = -1;
    double levelUnderDb = 1e9;
    int levelAt = -1;
};

inline SwitchLevels switchLevels(const Stereo& out, const Stereo& a, const Stereo& b, int from, int to, double fs)
{
    const auto peak = [](const Stereo& s, int begin, int end) {
        float p = 0.0f;
        for (int i = begin; i < end; ++i)
            p = std::max({p, std::fabs(s.left[std::size_t(i)]), std::fabs(s.right[std::size_t(i)])});
        return double(p);
    };
    const auto rms = [](const Stereo& s, int begin, int end) {
        double sum = 0.0;
        for (int i = begin; i < end; ++i)
            sum += double(s.left[std::size_t(i)]) * s.left[std::size_t(i)]
                   + double(s.right[std::size_t(i)]) * s.right[std::size_t(i)];
        return std::sqrt(sum / (2.0 * double(end - begin)));
    };
    const double floor = 1e-4;
    const int length = std::min(to, int(out.size()));
    SwitchLevels r;
    const int peakWindow = int(std::lround(0.005 * fs));
    for (int w = from; w + peakWindow <= length; w += peakWindow)
    {
        const double reference = std::max(peak(a, w, w + peakWindow), peak(b, w, w + peakWindow));
        if (reference < floor)
            continue;
        const double over = 20.0 * std::log10(std::max(peak(out, w, w + peakWindow), 1e-12) / reference);
        if (over > r.peakOverDb)
            r = {over, w, r.levelUnderDb, r.levelAt};
    }
    const int levelWindow = int(std::lround(0.05 * fs));
    for (int w = from; w + levelWindow <= length; w += levelWindow / 2)
    {
        const double reference = std::min(rms(a, w, w + levelWindow), rms(b, w, w + levelWindow));
        if (reference < floor)
            continue;
        const double under = 20.0 * std::log10(std::max(rms(out, w, w + levelWindow), 1e-12) / reference);
        if (under < r.levelUnderDb)
        {
            r.levelUnderDb = under;
            r.levelAt = w;
        }
    }
    return r;
}

} // namespace brindlow::test
