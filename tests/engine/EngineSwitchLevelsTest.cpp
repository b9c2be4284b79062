#include "SaturatorEngine.h"

#include "EngineHarness.h"
#include "SwitchLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace brindlow {
namespace {

using test::Stereo;

constexpr int kBlock = 512;

// Drive 4 with Auto Gain on, as a musician would start; 2x quality where quality does not matter.
EngineSettings base()
{
    EngineSettings s;
    s.drive = 4.0f;
    s.autogain = true;
    s.quality = 0;
    return s;
}

// An instance that continues the old one's measurement also takes over the band weights it has
// yet to smooth in. Without them the first EQ switched on after a start without one would be
// missing from the level term's prediction, and the level would sink by the EQ's loss until the
// slow drive-side power caught up (5 dB for the best part of a second with the High Cut at 1 kHz).
TEST(SwitchLevels, FirstEqSwitchedOnAfterAStartIsPredicted)
{
    struct Case
    {
        const char* name;
        std::function<void(EngineSettings&)> edit;
        bool presetStep;
    };
    const Case cases[] = {
        {"High Cut to 1 kHz", [](EngineSettings& s) { s.highcut = 1000.0f; }, false},
        {"preset Tone to -12", [](EngineSettings& s) { s.tone = -12.0f; }, true},
        {"Steep High Cut to 3 kHz", [](EngineSettings& s) {
             s.highcut = 3000.0f;
             s.steep = true;
         }, false},
    };
    const double fs = 48000.0;
    const int segment = 75 * kBlock; // 0.8 s
    const Stereo input = test::pinkNoise(3 * segment);
    const EngineSettings a = base();
    const Stereo aloneA = test::renderSteady(fs, input, kBlock, a);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSettings b = a;
        c.edit(b);
        b.generation = c.presetStep ? 1 : 0;
        const Stereo aloneB = test::renderSteady(fs, input, kBlock, b);
        const Stereo out = test::renderSegments(fs, input, segment, kBlock, [&](int k) { return k == 0 ? a : b; });
        const test::SwitchLevels r = test::switchLevels(out, aloneA, aloneB, segment, 3 * segment, fs);
        EXPECT_LE(r.peakOverDb, 3.0) << "peak at " << double(r.peakAt) / fs << " s";
        EXPECT_GE(r.levelUnderDb, -3.0) << "level at " << double(r.levelAt) / fs << " s";
    }
}

} // namespace
} // namespace brindlow
