// Prints how far switches of instances leave the steady renders of the two settings they join:
// drive 4, mix 100 %, a setting toggled every 200 host blocks of 512 samples at 48 kHz (about
// 2.1 s; at other rates as many seconds in whole blocks), judged from the second switch on by the
// peak in 5 ms windows over the louder steady render and the level in 50 ms windows under the
// quieter one.
//   build/bench/switch_levels [--rate HZ] [seconds]
// With --sweep the first switch is moved over one beat of the drum loop in `instants` steps
// (default 24), each render judged from its second switch on, and the worst of them is printed
// with the number of instants outside 3 dB; `filter` picks the cases whose name holds it, and
// `segment blocks` counts blocks at 48 kHz (scaled to the rate like the default).
//   build/bench/switch_levels [--rate HZ] --sweep [instants] [filter] [threads] [segment blocks] [quality]

#include "SwitchLevels.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brindlow;
using namespace brindlow::test;

struct Case
{
    const char* name;
    const char* input;
    std::function<void(EngineSettings&)> a, b;
    bool presetStep;
    bool autogain = true;
    bool bothWays = true; // false: only a -> b switches (the way back ramps) and only those are judged
};

const auto none = [](EngineSettings&) {};

const Case cases[] = {
    {"Low Cut 20 <-> 300 Hz", "drums", none, [](EngineSettings& s) { s.lowcut = 300.0f; }, false},
    {"Low Cut 20 <-> 600 Hz", "drums", none, [](EngineSettings& s) { s.lowcut = 600.0f; }, false},
    // The loop with its hats 6.7 dB down: mostly kick, as the meter hears the loop made at 96 kHz.
    {"Low Cut 20 <-> 300 Hz", "kicks", none, [](EngineSettings& s) { s.lowcut = 300.0f; }, false},
    {"Low Cut 20 <-> 600 Hz", "kicks", none, [](EngineSettings& s) { s.lowcut = 600.0f; }, false},
    {"High Cut 20000 <-> 1000 Hz", "pink", none, [](EngineSettings& s) { s.highcut = 1000.0f; }, false},
    {"Style Tape <-> Triode", "drums", none, [](EngineSettings& s) { s.style = 3; }, false},
    // Every other pair of styles.
    {"Style Tape <-> Tube", "drums", [](EngineSettings& s) { s.style = 0; }, [](EngineSettings& s) { s.style = 1; }, false},
    {"Style Tape <-> Tube", "pink", [](EngineSettings& s) { s.style = 0; }, [](EngineSettings& s) { s.style = 1; }, false},
    {"Style Tape <-> Transformer", "drums", [](EngineSettings& s) { s.style = 0; }, [](EngineSettings& s) { s.style = 2; }, false},
    {"Style Tape <-> Transformer", "pink", [](EngineSettings& s) { s.style = 0; }, [](EngineSettings& s) { s.style = 2; }, false},
    {"Style Tape <-> Pentode", "drums", [](EngineSettings& s) { s.style = 0; }, [](EngineSettings& s) { s.style = 4; }, false},
    {"Style Tape <-> Pentode", "pink", [](EngineSettings& s) { s.style = 0; }, [](EngineSettings& s) { s.style = 4; }, false},
    {"Style Tube <-> Transformer", "drums", [](EngineSettings& s) { s.style = 1; }, [](EngineSettings& s) { s.style = 2; }, false},
    {"Style Tube <-> Transformer", "pink", [](EngineSettings& s) { s.style = 1; }, [](EngineSettings& s) { s.style = 2; }, false},
    {"Style Tube <-> Triode", "drums", [](EngineSettings& s) { s.style = 1; }, [](EngineSettings& s) { s.style = 3; }, false},
    {"Style Tube <-> Triode", "pink", [](EngineSettings& s) { s.style = 1; }, [](EngineSettings& s) { s.style = 3; }, false},
    {"Style Tube <-> Pentode", "drums", [](EngineSettings& s) { s.style = 1; }, [](EngineSettings& s) { s.style = 4; }, false},
    {"Style Tube <-> Pentode", "pink", [](EngineSettings& s) { s.style = 1; }, [](EngineSettings& s) { s.style = 4; }, false},
    {"Style Transformer <-> Triode", "drums", [](EngineSettings& s) { s.style = 2; }, [](EngineSettings& s) { s.style = 3; }, false},
    {"Style Transformer <-> Triode", "pink", [](EngineSettings& s) { s.style = 2; }, [](EngineSettings& s) { s.style = 3; }, false},
    {"Style Transformer <-> Pentode", "drums", [](EngineSettings& s) { s.style = 2; }, [](EngineSettings& s) { s.style = 4; }, false},
    {"Style Transformer <-> Pentode", "pink", [](EngineSettings& s) { s.style = 2; }, [](EngineSettings& s) { s.style = 4; }, false},
    {"Style Triode <-> Pentode", "drums", [](EngineSettings& s) { s.style = 3; }, [](EngineSettings& s) { s.style = 4; }, false},
    {"Style Triode <-> Pentode", "pink", [](EngineSettings& s) { s.style = 3; }, [](EngineSettings& s) { s.style = 4; }, false},
    {"Low Cut 20 <-> 300 Hz, Auto Gain off", "drums", none, [](EngineSettings& s) { s.lowcut = 300.0f; }, false,
     false},
    {"Style Tape <-> Triode, Auto Gain off", "drums", none, [](EngineSettings& s) { s.style = 3; }, false, false},
    {"preset Low Cut 100 <-> 300 Hz", "drums", [](EngineSettings& s) { s.lowcut = 100.0f; },
     [](EngineSettings& s) { s.lowcut = 300.0f; }, true},
    {"preset Tone 0 <-> -12", "drums", none, [](EngineSettings& s) { s.tone = -12.0f; }, true},
    {"preset Tone 0 <-> -12", "pink", none, [](EngineSettings& s) { s.tone = -12.0f; }, true},
    {"preset Tone 0 <-> 12", "pink", none, [](EngineSettings& s) { s.tone = 12.0f; }, true},
    {"preset High Cut 20000 <-> 1000 Hz", "pink", none, [](EngineSettings& s) { s.highcut = 1000.0f; }, true},
    {"Quality 4x <-> 2x", "drums", none, [](EngineSettings& s) { s.quality = 0; }, false},
    {"Thump", "drums", [](EngineSettings& s) { s.lowcut = 120.0f; },
     [](EngineSettings& s) {
         s.lowcut = 120.0f;
         s.thump = true;
     },
     false},
    {"Steep", "pink", [](EngineSettings& s) { s.highcut = 3000.0f; },
     [](EngineSettings& s) {
         s.highcut = 3000.0f;
         s.steep = true;
     },
     false},
    {"drive 10 -> 4 (punish 5 -> 0)", "drums",
     [](EngineSettings& s) {
         s.drive = 10.0f;
         s.punish = 5.0f;
     },
     none, false, true, false},
    {"bias -0.75 <-> 0.75", "drums", [](EngineSettings& s) { s.bias = -0.75f; },
     [](EngineSettings& s) { s.bias = 0.75f; }, false},
    {"A/B: Style, Low Cut, Tone", "drums", none,
     [](EngineSettings& s) {
         s.style = 1;
         s.lowcut = 250.0f;
         s.tone = 4.0f;
     },
     true},
    {"A/B: Style, Tone", "drums", none,
     [](EngineSettings& s) {
         s.style = 1;
         s.tone = 4.0f;
     },
     true},
    {"A/B: Style, Tone -12", "pink", none,
     [](EngineSettings& s) {
         s.style = 1;
         s.tone = -12.0f;
     },
     true},
    {"A/B: Style, Tone +12", "drums", none,
     [](EngineSettings& s) {
         s.style = 1;
         s.tone = 12.0f;
     },
     true},
    // Two whole factory programs' values, and the one part of the first pair that leaves the
    // bounds on its own: a low cut that moves while a steep high cut switches on.
    {"A/B: Low Cut 150 <-> 420, High Cut 3400 Steep", "drums", lowCut150, lowCut420SteepHighCut, true},
    {"Low Cut 150 <-> 420, High Cut 3400 Steep", "drums", lowCut150, lowCut420SteepHighCut, false},
    {"A/B: Sub Safe <-> Lo-Fi Phone values", "drums", subSafeValues, loFiPhoneValues, true},
    {"A/B: Warm Mic <-> Broken Jukebox values", "drums", warmMicValues, brokenJukeboxValues, true},
    // Both settings have the low cut on: no switch, the low cut only ramps.
    {"Low Cut ramp 21 <-> 300 Hz", "drums", [](EngineSettings& s) { s.lowcut = 21.0f; },
     [](EngineSettings& s) { s.lowcut = 300.0f; }, false},
    {"Low Cut ramp 21 <-> 600 Hz", "drums", [](EngineSettings& s) { s.lowcut = 21.0f; },
     [](EngineSettings& s) { s.lowcut = 600.0f; }, false},
    {"Low Cut ramp 21 <-> 300 Hz", "pink", [](EngineSettings& s) { s.lowcut = 21.0f; },
     [](EngineSettings& s) { s.lowcut = 300.0f; }, false},
    {"Low Cut ramp 80 <-> 150 Hz", "drums", [](EngineSettings& s) { s.lowcut = 80.0f; },
     [](EngineSettings& s) { s.lowcut = 150.0f; }, false},
    // The same ramp without Auto Gain: what the moving filter itself does to the peaks.
    {"Low Cut ramp 21 <-> 300 Hz, Auto Gain off", "drums", [](EngineSettings& s) { s.lowcut = 21.0f; },
     [](EngineSettings& s) { s.lowcut = 300.0f; }, false, false},
    {"Low Cut ramp 21 <-> 600 Hz, Auto Gain off", "drums", [](EngineSettings& s) { s.lowcut = 21.0f; },
     [](EngineSettings& s) { s.lowcut = 600.0f; }, false, false},
    {"Low Cut 20 <-> 300 Hz", "sine", none, [](EngineSettings& s) { s.lowcut = 300.0f; }, false},
    {"High Cut 20000 <-> 1000 Hz", "drums", none, [](EngineSettings& s) { s.highcut = 1000.0f; }, false},
};

double fs = 48000.0;
constexpr int block = 512;
// Blocks of 512 at 48 kHz to the same time in whole blocks at the rate.
int segmentOf(int blocksAt48k)
{
    return std::max(1, int(std::lround(blocksAt48k * fs / 48000.0))) * block;
}
int segment = 200 * block;
int quality = 1;

struct Inputs
{
    Stereo drums, kicks, pink, tone;

    explicit Inputs(int length)
        : drums(drumLoop(fs, length)), kicks(kickHeavyDrumLoop(fs, length)), pink(pinkNoise(length)),
          tone(sine(fs, length))
    {
    }

    const Stereo& of(const Case& c) const
    {
        const std::string name = c.input;
        return name == "drums" ? drums : name == "kicks" ? kicks : name == "pink" ? pink : tone;
    }
};

void settingsOf(const Case& c, EngineSettings& a, EngineSettings& b)
{
    a.drive = 4.0f;
    a.mix = 1.0f;
    a.autogain = c.autogain;
    a.quality = quality;
    b = a;
    c.a(a);
    c.b(b);
}

// The settings of segment k of a toggle: a, b, a, ... each a new generation for a preset step.
EngineSettings toggled(const Case& c, const EngineSettings& a, const EngineSettings& b, int k)
{
    EngineSettings s = k % 2 == 0 ? a : b;
    s.generation = c.presetStep ? k : 0;
    return s;
}

int protocol(double seconds)
{
    const int segments = std::max(3, int(seconds * fs / segment));
    const int length = segments * segment;
    const Inputs inputs(length);
    std::printf("%-40s %-6s %10s %10s\n", "switch", "input", "peak over", "level under");
    for (const Case& c : cases)
    {
        const Stereo& input = inputs.of(c);
        EngineSettings a, b;
        settingsOf(c, a, b);
        const Stereo refA = renderSteady(fs, input, block, a);
        const Stereo refB = renderSteady(fs, input, block, b);
        const Stereo out =
            renderSegments(fs, input, segment, block, [&](int k) { return toggled(c, a, b, k); });
        // A one-way toggle is judged on its a -> b switches from the second on.
        SwitchLevels r;
        if (c.bothWays)
            r = switchLevels(out, refA, refB, 2 * segment, length, fs);
        else
            for (int k = 3; k < segments; k += 2)
            {
                const SwitchLevels one = switchLevels(out, refA, refB, k * segment, (k + 1) * segment, fs);
                if (one.peakOverDb > r.peakOverDb)
                    r = {one.peakOverDb, one.peakAt, r.levelUnderDb, r.levelAt};
                if (one.levelUnderDb < r.levelUnderDb)
                {
                    r.levelUnderDb = one.levelUnderDb;
                    r.levelAt = one.levelAt;
                }
            }
        std::printf("%-40s %-6s %+9.1f %+10.1f   (at %.2f s, %.2f s)\n", c.name, c.input, r.peakOverDb,
                    r.levelUnderDb, r.peakAt / fs, r.levelAt / fs);
        std::fflush(stdout);
    }
    return 0;
}

// The first switch after `offset` more samples: a for segment + offset, then b, a, b, each a
// segment long; judged from the second switch on.
SwitchLevels atInstant(const Case& c, const Stereo& input, const Stereo& refA, const Stereo& refB, int offset)
{
    EngineSettings a, b;
    settingsOf(c, a, b);
    const int length = 4 * segment + offset;
    Stereo out{std::vector<float>(input.left.begin(), input.left.begin() + length),
               std::vector<float>(input.right.begin(), input.right.begin() + length)};
    std::vector<SettingsChange> changes;
    changes.push_back({0, toggled(c, a, b, 0)});
    for (int k = 1; k < 4; ++k)
        changes.push_back({k * segment + offset, toggled(c, a, b, k)});
    auto engine = preparedEngine(fs);
    render(*engine, out, changes, [] { return block; });
    return switchLevels(out, refA, refB, (c.bothWays ? 2 : 3) * segment + offset, length, fs);
}

int sweep(int instants, const char* filter, int threads)
{
    const int beat = int(std::lround(0.5 * fs));
    const int length = 4 * segment + beat;
    const Inputs inputs(length);
    std::printf("%-40s %-6s %10s %10s  %s\n", "switch", "input", "peak over", "level under",
                "instants outside (peak, level) of N; worst at offsets ms");
    for (const Case& c : cases)
    {
        if (filter != nullptr && std::strstr(c.name, filter) == nullptr)
            continue;
        const Stereo& input = inputs.of(c);
        EngineSettings a, b;
        settingsOf(c, a, b);
        const Stereo refA = renderSteady(fs, input, block, a);
        const Stereo refB = renderSteady(fs, input, block, b);
        std::vector<SwitchLevels> results(static_cast<std::size_t>(instants));
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (int k; (k = next++) < instants;)
                    results[std::size_t(k)] = atInstant(c, input, refA, refB, int(std::lround(double(k) * beat / instants)));
            });
        for (std::thread& t : pool)
            t.join();
        int peakOutside = 0, levelOutside = 0, peakWorst = 0, levelWorst = 0;
        for (int k = 0; k < instants; ++k)
        {
            const SwitchLevels& r = results[std::size_t(k)];
            peakOutside += r.peakOverDb > 3.0;
            levelOutside += r.levelUnderDb < -3.0;
            if (r.peakOverDb > results[std::size_t(peakWorst)].peakOverDb)
                peakWorst = k;
            if (r.levelUnderDb < results[std::size_t(levelWorst)].levelUnderDb)
                levelWorst = k;
        }
        const double step = 500.0 / instants;
        std::printf("%-40s %-6s %+9.1f %+10.1f   %d, %d of %d; %.1f, %.1f\n", c.name, c.input,
                    results[std::size_t(peakWorst)].peakOverDb, results[std::size_t(levelWorst)].levelUnderDb,
                    peakOutside, levelOutside, instants, peakWorst * step, levelWorst * step);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--rate") == 0)
    {
        fs = std::atof(argv[2]);
        if (!(fs >= 8000.0 && fs <= 192000.0))
        {
            std::fprintf(stderr, "switch_levels: --rate expects 8000 to 192000\n");
            return 1;
        }
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    segment = segmentOf(200);
    if (argc > 1 && std::strcmp(argv[1], "--sweep") == 0)
    {
        const int instants = argc > 2 ? std::max(1, std::atoi(argv[2])) : 24;
        const char* filter = argc > 3 && argv[3][0] != '\0' ? argv[3] : nullptr;
        const int threads = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
        if (argc > 5)
            segment = segmentOf(std::max(1, std::atoi(argv[5])));
        if (argc > 6)
            quality = std::atoi(argv[6]);
        std::printf("# %.0f Hz, stretches of %d samples\n", fs, segment);
        return sweep(instants, filter, threads);
    }
    std::printf("# %.0f Hz, stretches of %d samples\n", fs, segment);
    return protocol(argc > 1 ? std::atof(argv[1]) : 15.0);
}
