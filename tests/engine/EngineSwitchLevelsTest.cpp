#include "SaturatorEngine.h"

#include "EngineHarness.h"
#include "SwitchLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brindlow {
namespace {

using test::Stereo;

enum class Material
{
    drums,
    pink,
    sine,
    drumsFrom48k, // the 48 kHz drum loop brought to 96 kHz: the same audible sound at both rates
    kickHeavyDrums // the drum loop with its hats 6.7 dB down
};

// Drive 4 with Auto Gain on, as a musician would start; 2x quality where quality does not matter.
EngineSettings base(float mix)
{
    EngineSettings s;
    s.drive = 4.0f;
    s.autogain = true;
    s.mix = mix;
    s.quality = 0;
    return s;
}

// A setting toggled between two values, each given as an edit of the base settings.
struct Toggle
{
    const char* name;
    Material material;
    std::function<void(EngineSettings&)> a, b;
    bool presetStep = false; // each change a new generation, as a preset load or an A/B click
    bool bothWays = true;    // false: only a -> b switches (the way back ramps)
    double rate = 48000.0;
    float mix = 1.0f;
    double peakOverDb = 3.0;    // the bounds; wider only where noted
    double levelUnderDb = -3.0;
    double stretchSeconds = 0.6; // how long each setting holds, in whole host blocks
    int quality = 0;
    double firstSwitchMs = 0.0; // the first stretch this much longer: the switches move in the beat
};

const auto none = [](EngineSettings&) {};

constexpr int kBlock = 512;

int segmentLength(double fs, double seconds = 0.6)
{
    return int(std::lround(seconds * fs / kBlock)) * kBlock;
}

// The programme through a fresh engine with constant settings; the renders of the base settings
// are shared by the toggles that start from them.
const Stereo& alone(Material material, double fs, const EngineSettings& s, const Stereo& input)
{
    static std::map<std::string, Stereo> renders;
    char key[192];
    std::snprintf(key, sizeof key, "%d %.0f %zu %d %a %a %a %d %a %a %d %a %d %a %a %d", int(material), fs,
                  input.size(), s.style, double(s.drive), double(s.punish), double(s.lowcut), int(s.thump),
                  double(s.tone), double(s.highcut), int(s.steep), double(s.bias), int(s.autogain), double(s.mix),
                  double(s.output), s.quality);
    auto found = renders.find(key);
    if (found == renders.end())
        found = renders.emplace(key, test::renderSteady(fs, input, kBlock, s)).first;
    return found->second;
}

// Renders the toggle in host blocks of 512, four stretches of about 0.6 s (a, b, a, b), so the
// switches fall at different places of the drum loop's beat, and the two settings alone. Every
// switch from the second on (for a one-way toggle, the second a -> b) keeps both bounds: its peaks
// in 5 ms windows at most 3 dB above the louder of the two settings alone, its level in 50 ms
// windows at most 3 dB below the quieter one.
void expectSwitchesWithinBounds(const Toggle& t)
{
    SCOPED_TRACE(t.name);
    const double fs = t.rate;
    const int segment = segmentLength(fs, t.stretchSeconds);
    const int offset = int(std::lround(t.firstSwitchMs * 0.001 * fs));
    const int length = 4 * segment + offset;
    const Stereo input = t.material == Material::drums          ? test::drumLoop(fs, length)
                         : t.material == Material::drumsFrom48k ? test::drumLoopFrom48k(length)
                         : t.material == Material::kickHeavyDrums ? test::kickHeavyDrumLoop(fs, length)
                         : t.material == Material::pink         ? test::pinkNoise(length)
                                                                : test::sine(fs, length);
    EngineSettings a = base(t.mix);
    a.quality = t.quality;
    EngineSettings b = a;
    t.a(a);
    t.b(b);
    const Stereo& aloneA = alone(t.material, fs, a, input);
    const Stereo& aloneB = alone(t.material, fs, b, input);
    std::vector<test::SettingsChange> changes;
    for (int k = 0; k < 4; ++k)
    {
        EngineSettings s = k % 2 == 0 ? a : b;
        s.generation = t.presetStep ? k : 0;
        changes.push_back({k == 0 ? 0 : k * segment + offset, s});
    }
    Stereo out = input;
    test::render(*test::preparedEngine(fs), out, changes, [] { return kBlock; });

    const auto check = [&](int from, int to) {
        const test::SwitchLevels r = test::switchLevels(out, aloneA, aloneB, from, to, fs);
        EXPECT_LE(r.peakOverDb, t.peakOverDb) << "peak at " << double(r.peakAt) / fs << " s";
        EXPECT_GE(r.levelUnderDb, t.levelUnderDb) << "level at " << double(r.levelAt) / fs << " s";
    };
    if (t.bothWays)
        check(2 * segment + offset, length);
    else
        check(3 * segment + offset, length);
}

TEST(SwitchLevels, CutsAndToneWithAutoGain)
{
    const Toggle toggles[] = {
        {"Low Cut 20 <-> 300 Hz, pink", Material::pink, none, [](EngineSettings& s) { s.lowcut = 300.0f; }},
        {"Low Cut 20 <-> 300 Hz, sine", Material::sine, none, [](EngineSettings& s) { s.lowcut = 300.0f; }},
        // A new low cut takes the kick's body from what the shaper sees. The new instance goes on
        // from the old one's long measurement, through the cut's change as that one's detector
        // would have seen it (over the slow spectrum at the band centres the level term sat up to
        // 3.9 dB high at 600 Hz), with its residual moved where the switch moves it; held at the
        // old one's and let go to the young own measurement as that saw a kick, the residual
        // peaked up to +4.4 dB at some places of the beat. At 600 Hz the power fade lifted the
        // new instance alone by 3 dB at its very end.
        {"Low Cut 20 <-> 300 Hz, drums", Material::drums, none, [](EngineSettings& s) { s.lowcut = 300.0f; }},
        {"Low Cut 20 <-> 600 Hz, drums", Material::drums, none, [](EngineSettings& s) { s.lowcut = 600.0f; }},
        {"preset Low Cut 100 <-> 300 Hz, drums", Material::drums, [](EngineSettings& s) { s.lowcut = 100.0f; },
         [](EngineSettings& s) { s.lowcut = 300.0f; }, true},
        {"High Cut 20000 <-> 1000 Hz, pink", Material::pink, none, [](EngineSettings& s) { s.highcut = 1000.0f; }},
        {"preset Tone 0 <-> -12, drums", Material::drums, none, [](EngineSettings& s) { s.tone = -12.0f; }, true},
        // On noise the continuing instance goes on with the residual it has measured itself in
        // the pre-roll: the old one's lies some 3.7 dB off the new tone's. On a held tone it
        // keeps the old one's: a pre-roll holds about one period of a low note.
        {"preset Tone 0 <-> -12, pink", Material::pink, none, [](EngineSettings& s) { s.tone = -12.0f; }, true},
        {"preset Tone 0 <-> 12, pink", Material::pink, none, [](EngineSettings& s) { s.tone = 12.0f; }, true},
        {"preset Tone 0 <-> 12, sine", Material::sine, none, [](EngineSettings& s) { s.tone = 12.0f; }, true},
        // Switched just before a kick, the level term's prediction weighed the change of the low
        // end by the spectrum of the moment and Thump on dipped up to 4.2 dB.
        {"High Cut 20000 <-> 1000 Hz, drums", Material::drums, none, [](EngineSettings& s) { s.highcut = 1000.0f; }},
        // Tone moved by its own control (no new generation), as a host's parameter change sends it.
        {"Tone 0 <-> -12, drums", Material::drums, none, [](EngineSettings& s) { s.tone = -12.0f; }},
        {"A/B: High Cut 20000 <-> 3400 Hz Steep, drums", Material::drums, none,
         [](EngineSettings& s) {
             s.highcut = 3400.0f;
             s.steep = true;
         },
         true},
        {"Thump at 120 Hz, drums", Material::drums, [](EngineSettings& s) { s.lowcut = 120.0f; },
         [](EngineSettings& s) {
             s.lowcut = 120.0f;
             s.thump = true;
         }},
        {"Steep at 3 kHz, pink", Material::pink, [](EngineSettings& s) { s.highcut = 3000.0f; },
         [](EngineSettings& s) {
             s.highcut = 3000.0f;
             s.steep = true;
         }},
        // A low cut that moves while a steep high cut comes on leaves the middle of the spectrum,
        // whose share in the slow spectrum is mostly the kick's skirts: through it the carried
        // level term missed 5 dB of the drive-side power's change. As an A/B step (a new
        // instance) and by their own controls (the instance goes on, the low cut ramps).
        {"A/B: Low Cut 150 <-> 420 Hz, High Cut 3400 Hz Steep, drums", Material::drums, test::lowCut150,
         test::lowCut420SteepHighCut, true},
        {"Low Cut 150 <-> 420 Hz, High Cut 3400 Hz Steep, drums", Material::drums, test::lowCut150,
         test::lowCut420SteepHighCut, false, false},
    };
    for (const Toggle& t : toggles)
        expectSwitchesWithinBounds(t);
}

TEST(SwitchLevels, StyleQualityDriveAndBiasWithAutoGain)
{
    const Toggle toggles[] = {
        {"Style Tape <-> Triode, drums", Material::drums, none, [](EngineSettings& s) { s.style = 3; }},
        {"Quality 2x <-> 4x, drums", Material::drums, none, [](EngineSettings& s) { s.quality = 1; }},
        {"Style Tape <-> Triode, sine", Material::sine, none, [](EngineSettings& s) { s.style = 3; }},
        {"Style Tape <-> Tube, drums", Material::drums, none, [](EngineSettings& s) { s.style = 1; }},
        {"Style Tube <-> Pentode, pink", Material::pink, [](EngineSettings& s) { s.style = 1; },
         [](EngineSettings& s) { s.style = 4; }},
        {"Quality 4x <-> 8x, pink", Material::pink, [](EngineSettings& s) { s.quality = 1; },
         [](EngineSettings& s) { s.quality = 2; }},
        // The mix moves with the style in one A/B step: the dry/wet compensation and the level
        // hand-over change together.
        {"A/B: mix 50 <-> 100 %, drums", Material::drums, [](EngineSettings& s) { s.mix = 0.5f; }, none, true},
        {"A/B: Style Tape <-> Pentode, mix 50 <-> 100 %, drums", Material::drums,
         [](EngineSettings& s) { s.mix = 0.5f; }, [](EngineSettings& s) { s.style = 4; }, true},

        {"drive 10 + punish 5 falling to 4, drums", Material::drums,
         [](EngineSettings& s) {
             s.drive = 10.0f;
             s.punish = 5.0f;
         },
         none, false, false},
        {"bias -0.75 <-> 0.75, drums", Material::drums, [](EngineSettings& s) { s.bias = -0.75f; },
         [](EngineSettings& s) { s.bias = 0.75f; }},
        // Another style and another EQ: the residual taken over moves by what the styles' own
        // filters do to the new spectrum (Tube's high shelf lifts the hats a low cut or Tone +12
        // leaves by up to 6.5 dB, Tape's hardly at all), and on the drum loop also against the
        // EQ's change of the level term. Moved by half that change alone, Style with Tone +12
        // peaked +6 dB; moved in the model power, the residual crept back toward the old one.
        {"A/B: Style, Tone, drums", Material::drums, none,
         [](EngineSettings& s) {
             s.style = 1;
             s.tone = 4.0f;
         },
         true},
        // Tone +12 takes the kick away and leaves the hats: the level term goes on through the
        // EQ's change as its own detector weighs the spectrum. Through the slow spectrum, which
        // gives the hats too small a share, it sat 1 to 2 dB high and the switch peaked +3.7 dB.
        {"A/B: Style, Tone +12, drums", Material::drums, none,
         [](EngineSettings& s) {
             s.style = 1;
             s.tone = 12.0f;
         },
         true},
        {"A/B: Style, Tone -12, pink", Material::pink, none,
         [](EngineSettings& s) {
             s.style = 1;
             s.tone = -12.0f;
         },
         true},
        {"A/B: Style, Low Cut, Tone, drums", Material::drums, none,
         [](EngineSettings& s) {
             s.style = 1;
             s.lowcut = 250.0f;
             s.tone = 4.0f;
         },
         true},
        {"A/B: Style, High Cut, pink", Material::pink, none,
         [](EngineSettings& s) {
             s.style = 1;
             s.highcut = 1000.0f;
         },
         true},
        {"A/B: Style, Drive, Tone, High Cut, drums", Material::drums, none,
         [](EngineSettings& s) {
             s.style = 1;
             s.drive = 6.0f;
             s.tone = 4.0f;
             s.highcut = 8000.0f;
         },
         true},
        // Two factory programs' values: both cuts move with the style, the drive and the bias.
        {"A/B: Warm Mic <-> Broken Jukebox values, drums", Material::drums, test::warmMicValues,
         test::brokenJukeboxValues, true},
        // Punish adds 4 dB of drive as both cuts move. The old instance's residual belongs to the
        // old drive, and the higher drive squashes the hits harder than the model's sine says: from
        // the second switch on, the new instance goes back to a drive it ran at and takes the
        // residual it measured there. With the old one's, the level sank 3.7 dB under both.
        {"A/B: Low Cut 150 <-> 420 Hz, High Cut 3400 Hz Steep, punish 0 <-> 2, drums", Material::drums,
         test::lowCut150,
         [](EngineSettings& s) {
             test::lowCut420SteepHighCut(s);
             s.punish = 2.0f;
         },
         true},
    };
    for (const Toggle& t : toggles)
        expectSwitchesWithinBounds(t);
}

// Transformer's low shelves around the curve (+6 dB before it, -6 dB after) give it a residual 2 to
// 4 dB from every other style's. Carried over unmoved, a switch into it sat 3.5 to 4 dB under both
// settings for about 0.3 s and one out of it peaked up to +5 dB; the residual taken over now moves
// by the change of the styles' own filter loudness.
TEST(SwitchLevels, StylesIntoAndOutOfTransformer)
{
    const auto transformer = [](EngineSettings& s) { s.style = 2; };
    const auto tube = [](EngineSettings& s) { s.style = 1; };
    const auto triode = [](EngineSettings& s) { s.style = 3; };
    const auto pentode = [](EngineSettings& s) { s.style = 4; };
    const Toggle toggles[] = {
        {"Style Tape <-> Transformer, drums", Material::drums, none, transformer},
        {"Style Tape <-> Transformer, pink", Material::pink, none, transformer},
        {"Style Tube <-> Transformer, drums", Material::drums, tube, transformer},
        {"Style Tube <-> Transformer, pink", Material::pink, tube, transformer},
        {"Style Transformer <-> Triode, drums", Material::drums, transformer, triode},
        {"Style Transformer <-> Triode, pink", Material::pink, transformer, triode},
        {"Style Transformer <-> Pentode, drums", Material::drums, transformer, pentode},
        {"Style Transformer <-> Pentode, pink", Material::pink, transformer, pentode},
        {"A/B: Style Transformer <-> Triode, drums", Material::drums, transformer, triode, true},
    };
    for (const Toggle& t : toggles)
        expectSwitchesWithinBounds(t);
}

// Changes of style alone at 4x on the drum loop, toggled every 200 blocks, at the places of the beat
// where they left the bounds. The new instance goes on from the old one's residual at the long
// measurement's pace (drawn onto the carried powers' ratio of the moment, the residual rose to 2.4
// dB above Tube's own on the way out of Transformer), its 16 Hz output high-pass goes on from the
// old one's where the curves share their polarity (from rest it rang into the fade: Triode into
// Tube peaked +5.0 dB 40 ms after the switch), and its magnitude follower starts from the old
// one's.
TEST(SwitchLevels, StyleSwitchesAtTheirWorstPlacesInTheBeat)
{
    const auto style = [](int n) {
        return [n](EngineSettings& s) { s.style = n; };
    };
    const double blocks200 = 200.0 * kBlock / 48000.0;
    const Toggle toggles[] = {
        {"Style Tube <-> Triode, drums, 250 ms into the beat", Material::drums, style(1), style(3), false, true,
         48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 250.0},
        {"Style Tape <-> Transformer, drums, 312.5 ms into the beat", Material::drums, style(0), style(2), false,
         true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 312.5},
        {"Style Tube <-> Transformer, drums, 250 ms into the beat", Material::drums, style(1), style(2), false, true,
         48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 250.0},
        {"Style Transformer <-> Triode, drums, 166.7 ms into the beat", Material::drums, style(2), style(3), false,
         true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 500.0 / 3.0},
    };
    for (const Toggle& t : toggles)
        expectSwitchesWithinBounds(t);
}

// At half mix a new instance's dry/wet compensation starts from the old one's estimates; at the
// other rates every length in samples of the switch moves (at 8 kHz the pre-roll is the latency
// plus the power measurement's 4 ms).
TEST(SwitchLevels, HalfMixAndOtherRates)
{
    const auto style = [](EngineSettings& s) { s.style = 3; };
    const auto lowCut = [](EngineSettings& s) { s.lowcut = 300.0f; };
    const Toggle toggles[] = {
        {"Style, drums, mix 50 %", Material::drums, none, style, false, true, 48000.0, 0.5f},
        {"Low Cut, pink, mix 50 %", Material::pink, none, lowCut, false, true, 48000.0, 0.5f},
        {"preset Tone 0 <-> -12, drums, mix 50 %", Material::drums, none,
         [](EngineSettings& s) { s.tone = -12.0f; }, true, true, 48000.0, 0.5f},
        {"Style, drums, 44.1 kHz", Material::drums, none, style, false, true, 44100.0},
        {"High Cut, pink, 44.1 kHz", Material::pink, none, [](EngineSettings& s) { s.highcut = 1000.0f; }, false,
         true, 44100.0},
        {"Style, drums, 96 kHz", Material::drums, none, style, false, true, 96000.0},
        // Stretches of 2.1 s at 4x, as 200 blocks of 512 at 48 kHz. Above 48 kHz the top bands of
        // the slow spectrum read the hats louder than the bank the hand-over's estimates were
        // fitted on, and Low Cut 300 Hz sank to -3.5 dB here.
        {"Low Cut 20 <-> 300 Hz, drums, 96 kHz", Material::drums, none, lowCut, false, true, 96000.0, 1.0f, 3.0,
         -3.0, 102400.0 / 48000.0, 1},
        {"Low Cut 20 <-> 600 Hz, drums, 96 kHz", Material::drums, none, [](EngineSettings& s) { s.lowcut = 600.0f; },
         false, true, 96000.0, 1.0f, 3.0, -3.0, 102400.0 / 48000.0, 1},
        {"Low Cut, pink, 8 kHz", Material::pink, none, lowCut, false, true, 8000.0},
        {"preset Tone 0 <-> -12, pink, 8 kHz", Material::pink, none, [](EngineSettings& s) { s.tone = -12.0f; },
         true, true, 8000.0},
        {"Style, drums, 8 kHz", Material::drums, none, style, false, true, 8000.0},
    };
    for (const Toggle& t : toggles)
        expectSwitchesWithinBounds(t);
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
    const int segment = segmentLength(fs);
    const Stereo input = test::pinkNoise(4 * segment);
    const EngineSettings a = base(1.0f);
    const Stereo& aloneA = alone(Material::pink, fs, a, input);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSettings b = a;
        c.edit(b);
        b.generation = c.presetStep ? 1 : 0;
        const Stereo& aloneB = alone(Material::pink, fs, b, input);
        const Stereo out = test::renderSegments(fs, input, segment, kBlock, [&](int k) { return k == 0 ? a : b; });
        const test::SwitchLevels r = test::switchLevels(out, aloneA, aloneB, segment, 4 * segment, fs);
        EXPECT_LE(r.peakOverDb, 3.0) << "peak at " << double(r.peakAt) / fs << " s";
        EXPECT_GE(r.levelUnderDb, -3.0) << "level at " << double(r.levelAt) / fs << " s";
    }
}

// A new low cut on material the kick carries: the loop with its hats turned down, and the loop
// made at 96 kHz, whose hats lie mostly above the meter's 20 kHz low-pass. Below the cut the
// kick's skirts in the band-passes above it read as power the cut leaves, so over the raw slow
// spectrum the new instance's level term missed 2.7 dB of the cut (-15.1 against -17.8 dB at
// 300 Hz), and at these places of the beat the switches left the bounds (peaks up to +4.0 dB
// with the hats down, +3.6 / -3.9 dB on the loop made at 96 kHz).
TEST(SwitchLevels, LowCutOnKickHeavyDrums)
{
    const auto lowCut = [](float hz) {
        return [hz](EngineSettings& s) { s.lowcut = hz; };
    };
    const double blocks200 = 200.0 * kBlock / 48000.0;
    const Toggle toggles[] = {
        {"Low Cut 20 <-> 300 Hz, hats down, 312.5 ms into the beat", Material::kickHeavyDrums, none, lowCut(300.0f),
         false, true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 312.5},
        {"Low Cut 20 <-> 600 Hz, hats down, 312.5 ms into the beat", Material::kickHeavyDrums, none, lowCut(600.0f),
         false, true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 312.5},
        {"Low Cut 20 <-> 300 Hz, drums made at 96 kHz, 333.3 ms into the beat", Material::drums, none,
         lowCut(300.0f), false, true, 96000.0, 1.0f, 3.0, -3.0, blocks200, 1, 1000.0 / 3.0},
    };
    for (const Toggle& t : toggles)
        expectSwitchesWithinBounds(t);
}

// A low cut that moves within the instance, as an automation lane or a step the smoother ramps
// moves it: no switch of instances, only the drive-side power's change. Left to the detectors, the
// kick measured through the old response outweighed the new samples for over a second, so the
// residual sat up to 6 dB from the new setting's and a ramp from 21 to 300 Hz peaked 6.5 dB over
// the steady renders at every place of the beat and dipped 6.7 dB. The measurement now goes
// through each control period's part of the move. The places in the beat are ones where the
// moving filter alone (Auto Gain off) stays inside the bounds: it lifts a kick that starts while
// the cut opens by up to 4.3 dB on its own.
TEST(SwitchLevels, LowCutRampsWithinTheInstance)
{
    const auto lowCut = [](float hz) {
        return [hz](EngineSettings& s) { s.lowcut = hz; };
    };
    const double blocks200 = 200.0 * kBlock / 48000.0;
    const Toggle toggles[] = {
        {"Low Cut ramp 21 <-> 300 Hz, drums, on the beat", Material::drums, lowCut(21.0f), lowCut(300.0f), false,
         true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 0.0},
        {"Low Cut ramp 21 <-> 300 Hz, drums, 166.7 ms into the beat", Material::drums, lowCut(21.0f),
         lowCut(300.0f), false, true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 500.0 / 3.0},
        {"Low Cut ramp 21 <-> 600 Hz, drums, 312.5 ms into the beat", Material::drums, lowCut(21.0f),
         lowCut(600.0f), false, true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 312.5},
        {"Low Cut ramp 21 <-> 600 Hz, drums, 354.2 ms into the beat", Material::drums, lowCut(21.0f),
         lowCut(600.0f), false, true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 500.0 * 17.0 / 24.0},
        // Held on its long detectors after the step, as after an EQ change the measurement has to
        // wait for, the level term left the course its slow detectors take over the beat: the
        // off-beat hat after the cut closed came out 3.1 to 3.3 dB under both steady renders
        // (0.6 to 0.9 dB with the slow detectors moved with the rest), and after the cut opened
        // the kick peaked 3.8 dB over them (2.4 dB).
        {"Low Cut ramp 21 <-> 600 Hz, drums, 41.7 ms into the beat", Material::drums, lowCut(21.0f),
         lowCut(600.0f), false, true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 500.0 / 12.0},
        {"Low Cut ramp 21 <-> 600 Hz, drums, 187.5 ms into the beat", Material::drums, lowCut(21.0f),
         lowCut(600.0f), false, true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 187.5},
        {"Low Cut ramp 21 <-> 600 Hz, drums, 270.8 ms into the beat", Material::drums, lowCut(21.0f),
         lowCut(600.0f), false, true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 500.0 * 13.0 / 24.0},
        {"Low Cut ramp 21 <-> 600 Hz, drums, 458.3 ms into the beat", Material::drums, lowCut(21.0f),
         lowCut(600.0f), false, true, 48000.0, 1.0f, 3.0, -3.0, blocks200, 1, 500.0 * 11.0 / 12.0},
    };
    for (const Toggle& t : toggles)
        expectSwitchesWithinBounds(t);
}

// A change of style that flips the curve's polarity, with Auto Gain on: the new instance's 16 Hz
// output high-pass cannot go on from the old one's, and from rest it lacked the low state a loud
// hat before the switch leaves in a steady instance's, which rings on for some 80 ms. In the
// quiet tail after the hat the level sank to -3.8 dB under both settings (4x, stretches of 200
// blocks, the first switch 375 ms into the beat, 4 ms after its loud hat in the stretches judged).
TEST(SwitchLevels, PolarityFlipAfterALoudHat)
{
    const double blocks200 = 200.0 * kBlock / 48000.0;
    expectSwitchesWithinBounds({"A/B: Sub Safe <-> Lo-Fi Phone values, drums, 375 ms into the beat", Material::drums,
                                test::subSafeValues, test::loFiPhoneValues, true, true, 48000.0, 1.0f, 3.0, -3.0,
                                blocks200, 1, 375.0});
}

// The state itself, at the end of the pre-roll of a switch 20 or 40 ms after the loud hat, against
// an instance that ran on the new settings all along: from rest the new high-pass held none of
// it (the distance as large as the state). At 96 kHz the warm-up takes every other sample.
TEST(SwitchPreparation, NewOutputHighPassHoldsWhatTheHitsBeforeTheSwitchLeft)
{
    struct Case
    {
        const char* name;
        double fs;
        double msIntoTheBeat;
        void (*from)(EngineSettings&);
        void (*to)(EngineSettings&);
        double within; // of the steady state's size
    };
    const Case cases[] = {
        {"Sub Safe -> Lo-Fi Phone values, 20 ms after the hat", 48000.0, 270.0, test::subSafeValues, test::loFiPhoneValues,
         0.2},
        {"Sub Safe -> Lo-Fi Phone values, 40 ms after the hat", 48000.0, 290.0, test::subSafeValues, test::loFiPhoneValues,
         0.2},
        {"Sub Safe -> Lo-Fi Phone values at 96 kHz, 20 ms after the hat", 96000.0, 270.0, test::subSafeValues,
         test::loFiPhoneValues, 0.3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSettings a = base(1.0f);
        a.quality = 1;
        EngineSettings b = a;
        c.from(a);
        c.to(b);
        b.generation = 1;
        const int beat = int(std::lround(0.5 * c.fs));
        const int at = (2 * beat + int(std::lround(c.msIntoTheBeat * 0.001 * c.fs))) / 16 * 16;
        auto switched = test::preparedEngine(c.fs);
        auto steady = test::preparedEngine(c.fs);
        // One sample past the pre-roll: the fade's first run has begun.
        const int length = at + switched->preRollLength + 1;
        Stereo x = test::drumLoop(c.fs, length);
        Stereo y = x;
        test::render(*switched, x, {{0, a}, {at, b}}, [] { return kBlock; });
        test::render(*steady, y, b, kBlock);
        ASSERT_TRUE(switched->fading);
        ASSERT_EQ(switched->fadePosition, 1);
        for (int channel = 0; channel < 2; ++channel)
        {
            const SixteenHzHighPass& got = switched->instances[1 - switched->activeIndex].channels[channel].outputHighPass;
            const SixteenHzHighPass& want = steady->instances[steady->activeIndex].channels[channel].outputHighPass;
            const double distance = std::hypot(got.s - want.s, got.ic1 - want.ic1, got.ic2 - want.ic2);
            const double size = std::hypot(want.s, want.ic1, want.ic2);
            EXPECT_LT(distance, c.within * size) << "channel " << channel;
        }
    }
}

} // namespace
} // namespace brindlow
