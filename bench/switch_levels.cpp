// Prints how far switches of instances leave the steady renders of the two settings they join:
// drive 4, mix 100 %, a setting toggled every 200 host blocks of 512 samples at 48 kHz, judged
// from the second switch on by the peak in 5 ms windows over the louder steady render and the
// level in 50 ms windows under the quieter one.
//   build/bench/switch_levels [seconds]

#include "SwitchLevels.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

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
};

} // namespace

int main(int argc, char** argv)
{
    const double fs = 48000.0;
    const int block = 512;
    const int segment = 200 * block;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 15.0;
    const int segments = std::max(3, int(seconds * fs / segment));
    const int length = segments * segment;

    const auto none = [](EngineSettings&) {};
    const Case cases[] = {
        {"Low Cut 20 <-> 300 Hz", "drums", none, [](EngineSettings& s) { s.lowcut = 300.0f; }, false},
        {"Low Cut 20 <-> 600 Hz", "drums", none, [](EngineSettings& s) { s.lowcut = 600.0f; }, false},
        {"High Cut 20000 <-> 1000 Hz", "pink", none, [](EngineSettings& s) { s.highcut = 1000.0f; }, false},
        {"Style Tape <-> Triode", "drums", none, [](EngineSettings& s) { s.style = 3; }, false},
        {"Low Cut 20 <-> 300 Hz, Auto Gain off", "drums", none, [](EngineSettings& s) { s.lowcut = 300.0f; },
         false, false},
        {"Style Tape <-> Triode, Auto Gain off", "drums", none, [](EngineSettings& s) { s.style = 3; }, false,
         false},
        {"preset Low Cut 100 <-> 300 Hz", "drums", [](EngineSettings& s) { s.lowcut = 100.0f; },
         [](EngineSettings& s) { s.lowcut = 300.0f; }, true},
        {"preset Tone 0 <-> -12", "drums", none, [](EngineSettings& s) { s.tone = -12.0f; }, true},
        {"preset Tone 0 <-> -12", "pink", none, [](EngineSettings& s) { s.tone = -12.0f; }, true},
        {"preset Tone 0 <-> 12", "pink", none, [](EngineSettings& s) { s.tone = 12.0f; }, true},
        {"preset High Cut 20000 <-> 1000 Hz", "pink", none, [](EngineSettings& s) { s.highcut = 1000.0f; }, true},
        {"Quality 4x <-> 2x", "drums", none, [](EngineSettings& s) { s.quality = 0; }, false},
        {"Thump", "drums", [](EngineSettings& s) { s.lowcut = 120.0f; }, [](EngineSettings& s) {
             s.lowcut = 120.0f;
             s.thump = true;
         }, false},
        {"Steep", "pink", [](EngineSettings& s) { s.highcut = 3000.0f; }, [](EngineSettings& s) {
             s.highcut = 3000.0f;
             s.steep = true;
         }, false},
        {"drive 10 <-> 4 (punish 5 <-> 0)", "drums", [](EngineSettings& s) { s.drive = 10.0f; s.punish = 5.0f; },
         none, false},
        {"bias -0.75 <-> 0.75", "drums", [](EngineSettings& s) { s.bias = -0.75f; },
         [](EngineSettings& s) { s.bias = 0.75f; }, false},
        {"A/B: Style, Low Cut, Tone", "drums", none, [](EngineSettings& s) {
             s.style = 1;
             s.lowcut = 250.0f;
             s.tone = 4.0f;
         }, true},
        {"Low Cut 20 <-> 300 Hz", "sine", none, [](EngineSettings& s) { s.lowcut = 300.0f; }, false},
        {"High Cut 20000 <-> 1000 Hz", "drums", none, [](EngineSettings& s) { s.highcut = 1000.0f; }, false},
    };

    const Stereo drums = drumLoop(fs, length);
    const Stereo pink = pinkNoise(length);
    const Stereo tone = sine(fs, length);
    std::printf("%-40s %-6s %10s %10s\n", "switch", "input", "peak over", "level under");
    for (const Case& c : cases)
    {
        const Stereo& input = std::string(c.input) == "drums" ? drums : std::string(c.input) == "pink" ? pink : tone;
        EngineSettings a;
        a.drive = 4.0f;
        a.mix = 1.0f;
        a.autogain = c.autogain;
        EngineSettings b = a;
        c.a(a);
        c.b(b);
        const Stereo refA = renderSteady(fs, input, block, a);
        const Stereo refB = renderSteady(fs, input, block, b);
        const Stereo out = renderSegments(fs, input, segment, block, [&](int k) {
            EngineSettings s = k % 2 == 0 ? a : b;
            s.generation = c.presetStep ? k : 0;
            return s;
        });
        const SwitchLevels r = switchLevels(out, refA, refB, 2 * segment, length, fs);
        std::printf("%-40s %-6s %+9.1f %+10.1f   (at %.2f s, %.2f s)\n", c.name, c.input, r.peakOverDb,
                    r.levelUnderDb, r.peakAt / fs, r.levelAt / fs);
        std::fflush(stdout);
    }
    return 0;
}
