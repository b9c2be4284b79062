#include "SaturatorEngine.h"

#include "EngineHarness.h"
#include "FadeCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace brindlow {
namespace {

using test::preparedEngine;
using test::Stereo;

constexpr double kRate = 48000.0;
constexpr int kPreRoll = 576;
constexpr int kFade = 1440;
constexpr int kChange = 1600; // on the control grid
constexpr int kLength = 8992; // whole 16-sample blocks

EngineSettings base()
{
    EngineSettings s;
    s.drive = 3.0f;
    s.autogain = true;
    s.mix = 0.8f;
    return s;
}

// A change from one setting to another, each given as an edit of the base settings.
struct SettingsEdit
{
    const char* name;
    std::function<void(EngineSettings&)> before, after;
};
const auto none = [](EngineSettings&) {};

bool sameSettings(const EngineSettings& a, const EngineSettings& b)
{
    return a.style == b.style && a.drive == b.drive && a.punish == b.punish && a.lowcut == b.lowcut
           && a.thump == b.thump && a.tone == b.tone && a.highcut == b.highcut && a.steep == b.steep
           && a.bias == b.bias && a.autogain == b.autogain && a.mix == b.mix && a.output == b.output
           && a.quality == b.quality && a.generation == b.generation;
}

// One engine at 48 kHz fed the test programme in 16-sample host blocks, so the switch state can be
// looked at after every control tick.
class Switching : public testing::Test
{
protected:
    std::unique_ptr<SaturatorEngine> engine = preparedEngine(kRate);
    Stereo audio = test::programme(kLength, 0.4f);
    int position = 0;

    // A fresh engine and programme, back at the start.
    void restart(double fs = kRate)
    {
        engine = preparedEngine(fs);
        audio = test::programme(kLength, 0.4f);
        position = 0;
    }

    void play(const EngineSettings& s, int samples, const std::function<void()>& afterBlock = {})
    {
        for (int end = position + samples; position < end; position += 16)
        {
            engine->process(audio.left.data() + position, audio.right.data() + position, 16, s);
            if (afterBlock)
                afterBlock();
        }
    }

    // Whether a switch starts while these settings play.
    bool switches(const EngineSettings& s, int samples)
    {
        bool started = false;
        play(s, samples, [&] { started = started || engine->fading; });
        return started;
    }

    // The programme through a fresh engine with constant settings.
    static Stereo reference(const EngineSettings& s, double fs = kRate)
    {
        auto e = preparedEngine(fs);
        Stereo out = test::programme(kLength, 0.4f);
        test::render(*e, out, s, 16);
        return out;
    }
};

// Each change of the instance key crossfades: only the old instance is heard through the pre-roll
// (the output is the no-switch output bit for bit), then the new one fades in over 30 ms with no
// larger steps than either setting makes on its own.
TEST_F(Switching, KeyChangesCrossfadeAfterASilentPreRoll)
{
    const SettingsEdit cases[] = {
        {"style", none, [](EngineSettings& s) { s.style = 2; }},
        {"quality", none, [](EngineSettings& s) { s.quality = 2; }},
        {"thump", [](EngineSettings& s) { s.lowcut = 100.0f; }, [](EngineSettings& s) { s.thump = true; }},
        {"steep", [](EngineSettings& s) { s.highcut = 8000.0f; }, [](EngineSettings& s) { s.steep = true; }},
        {"low cut on", none, [](EngineSettings& s) { s.lowcut = 21.0f; }},
        {"high cut on", none, [](EngineSettings& s) { s.highcut = 19998.9f; }},
    };
    for (const SettingsEdit& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSettings a = base();
        c.before(a);
        EngineSettings b = a;
        c.after(b);
        const Stereo refA = reference(a);
        const Stereo refB = reference(b);

        restart();
        EXPECT_FALSE(switches(a, kChange));
        play(b, 16);
        ASSERT_TRUE(engine->fading);
        EXPECT_EQ(engine->fadePosition, 16 - kPreRoll);
        play(b, kPreRoll + kFade - 16);
        EXPECT_FALSE(engine->fading);
        EXPECT_EQ(engine->activeIndex, 1);
        EXPECT_TRUE(sameSettings(engine->currentSettings, b));
        play(b, kLength - position);

        for (int i = 0; i < kChange + kPreRoll; ++i)
            ASSERT_EQ(audio.left[std::size_t(i)], refA.left[std::size_t(i)]) << i;
        const int from = kChange + kPreRoll - 32;
        const int to = kChange + kPreRoll + kFade + 32;
        const float bound = std::max(test::largestStep(refA, from, to), test::largestStep(refB, from, to));
        EXPECT_LE(test::largestStep(audio, from, to), 1.2f * bound);
    }
}

// Control moves the running instance can follow through its ramps never switch.
TEST_F(Switching, SmallMovesAndUnkeyedChangesRampWithoutASwitch)
{
    const SettingsEdit cases[] = {
        {"drive nudge", none, [](EngineSettings& s) { s.drive = 3.05f; }},
        {"drive without Auto Gain", [](EngineSettings& s) { s.autogain = false; },
         [](EngineSettings& s) { s.drive = 10.0f; }},
        {"drive fall under 16 dB", [](EngineSettings& s) { s.punish = 10.0f; },
         [](EngineSettings& s) { s.punish = 2.05f; }},
        {"drive rise of 20 dB", none, [](EngineSettings& s) { s.punish = 10.0f; }},
        {"low cut while on", [](EngineSettings& s) { s.lowcut = 21.0f; }, [](EngineSettings& s) { s.lowcut = 400.0f; }},
        {"high cut at 19999 stays off", none, [](EngineSettings& s) { s.highcut = 19999.0f; }},
        {"tone", none, [](EngineSettings& s) { s.tone = 6.0f; }},
        {"bias", none, [](EngineSettings& s) { s.bias = 0.5f; }},
        {"mix", none, [](EngineSettings& s) { s.mix = 0.3f; }},
        {"output", none, [](EngineSettings& s) { s.output = -6.0f; }},
        {"Auto Gain off", none, [](EngineSettings& s) { s.autogain = false; }},
        {"Auto Gain on together with a bias jump", [](EngineSettings& s) { s.autogain = false; s.bias = -1.0f; },
         [](EngineSettings& s) { s.autogain = true; s.bias = 1.0f; }},
    };
    for (const SettingsEdit& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        EngineSettings a = base();
        c.before(a);
        EngineSettings b = a;
        c.after(b);
        EXPECT_FALSE(switches(a, kChange));
        EXPECT_FALSE(switches(b, 4000));
        EXPECT_TRUE(sameSettings(engine->currentSettings, b));
    }
}

TEST_F(Switching, RisingDriveWithAutoGainRampsSlowly)
{
    play(base(), kChange);
    EngineSettings b = base();
    b.punish = 10.0f;
    play(b, 16);
    EXPECT_TRUE(engine->instances[0].slowDrive);
    EXPECT_FALSE(engine->fading);
}

// A preset step (new generation) switches only when the values move past the thresholds, or when
// the output level changes together with the mix or the Auto Gain switch.
TEST_F(Switching, GenerationChangesSwitchPastTheThresholds)
{
    struct Case
    {
        const char* name;
        std::function<void(EngineSettings&)> change;
        bool switches;
    };
    const Case cases[] = {
        {"same values", [](EngineSettings&) {}, false},
        {"drive +0.05", [](EngineSettings& s) { s.drive += 0.05f; }, false},
        {"drive +0.2", [](EngineSettings& s) { s.drive += 0.2f; }, true},
        {"punish +0.2", [](EngineSettings& s) { s.punish += 0.2f; }, true},
        {"bias +0.04", [](EngineSettings& s) { s.bias += 0.04f; }, false},
        {"bias +0.06", [](EngineSettings& s) { s.bias += 0.06f; }, true},
        {"tone +0.04", [](EngineSettings& s) { s.tone += 0.04f; }, false},
        {"tone +0.1", [](EngineSettings& s) { s.tone += 0.1f; }, true},
        {"low cut +0.5 %", [](EngineSettings& s) { s.lowcut *= 1.005f; }, false},
        {"low cut +2 %", [](EngineSettings& s) { s.lowcut *= 1.02f; }, true},
        {"high cut -2 %", [](EngineSettings& s) { s.highcut *= 0.98f; }, true},
        {"output", [](EngineSettings& s) { s.output = -4.0f; }, false},
        {"mix", [](EngineSettings& s) { s.mix = 0.4f; }, false},
        {"output and mix", [](EngineSettings& s) { s.output = -4.0f; s.mix = 0.4f; }, true},
        {"output and Auto Gain", [](EngineSettings& s) { s.output = -4.0f; s.autogain = false; }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        EngineSettings a = base();
        a.lowcut = 100.0f;
        a.highcut = 9000.0f;
        EXPECT_FALSE(switches(a, kChange));
        EngineSettings b = a;
        c.change(b);
        b.generation = 1;
        EXPECT_EQ(switches(b, 2500), c.switches);
        EXPECT_EQ(engine->seenGeneration, 1);
        EXPECT_TRUE(sameSettings(engine->currentSettings, b));
    }
}

// With Auto Gain on, the drive target falling 16 dB or more below where the instance is, or the
// bias jumping 1.5 or more at an unchanged drive, is crossfaded; the bias jump with a level match.
TEST_F(Switching, AutoGainCrossfadesLargeDriveFallsAndBiasJumps)
{
    EngineSettings a = base();
    a.punish = 10.0f;
    EXPECT_FALSE(switches(a, kChange));
    EngineSettings b = a;
    b.punish = 1.9f; // 16.2 dB less
    play(b, 16);
    EXPECT_TRUE(engine->fading);
    EXPECT_FALSE(engine->levelMatchPending);

    restart();
    a = base();
    a.bias = -1.0f;
    EXPECT_FALSE(switches(a, kChange));
    b = a;
    b.bias = 0.4f;
    EXPECT_FALSE(switches(b, 1600));
    b.bias = -1.0f;
    EXPECT_FALSE(switches(b, 4000)); // long enough for the smoothed bias to settle
    b.bias = 1.0f;
    play(b, 16);
    EXPECT_TRUE(engine->fading);
    EXPECT_TRUE(engine->levelMatchPending);
    play(b, kPreRoll);
    EXPECT_FALSE(engine->levelMatchPending);
    EXPECT_NE(engine->instances[1].autoGain.offsetTrim, 0.0f);

    // A fall measured from where the drive is headed, before the smoothed drive has got there.
    restart();
    a = base();
    EXPECT_FALSE(switches(a, kChange));
    b = a;
    b.punish = 10.0f;
    EXPECT_FALSE(switches(b, 16));
    play(a, 16);
    EXPECT_TRUE(engine->fading);
}

// A bias jump at an unchanged drive is level matched. When the pre-roll ends the new instance
// takes over the old one's measurement, which moves its gain by the change of the model offset;
// a trim covers the rest of the change of the model term (what the post-filter and level
// corrections took out of the offset), at most 2.5 dB either way, and lets go of it over 0.3 s.
// So the new instance starts from the old gain plus the change of the model term.
TEST_F(Switching, LevelMatchTrimsTheLevelDifferenceWhenThePreRollEnds)
{
    struct Case
    {
        const char* name;
        float drive, biasFrom, biasTo, tone;
    };
    const Case cases[] = {
        {"drive 3, bias -1 to 1", 3.0f, -1.0f, 1.0f, 0.0f},
        {"drive 3, bias 1 to -1", 3.0f, 1.0f, -1.0f, 0.0f},
        {"drive 12, bias -1 to 1", 12.0f, -1.0f, 1.0f, 0.0f},
        {"drive 12, bias 1 to -1", 12.0f, 1.0f, -1.0f, 0.0f},
        {"drive 3, bias 1 to -1, tone 12", 3.0f, 1.0f, -1.0f, 12.0f},
        {"drive 12, bias -1 to 1, tone 12", 12.0f, -1.0f, 1.0f, 12.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        EngineSettings a = base();
        a.drive = c.drive;
        a.bias = c.biasFrom;
        a.tone = c.tone;
        EXPECT_FALSE(switches(a, 3200));
        EngineSettings b = a;
        b.bias = c.biasTo;
        play(b, 16);
        ASSERT_TRUE(engine->levelMatchPending);
        play(b, kPreRoll - 16);
        ASSERT_EQ(engine->fadePosition, 0);
        const ChannelProcessor& outgoing = engine->instances[0];
        const ChannelProcessor& incoming = engine->instances[1];
        const float oldGain = outgoing.autoGain.lastGainDb;
        const float modelChange = incoming.modelTerm - outgoing.modelTerm;
        const float offsetChange = incoming.autoGain.offsetDb - outgoing.autoGain.offsetDb;
        const float trim = std::clamp(modelChange - offsetChange, -2.5f, 2.5f);
        play(b, 16);
        EXPECT_FALSE(engine->levelMatchPending);
        EXPECT_EQ(incoming.autoGain.offsetTrimStep, trim / 14400.0f);
        EXPECT_NEAR(incoming.autoGain.offsetTrim, trim * (1.0f - 16.0f / 14400.0f), 1e-5f);
        EXPECT_NEAR(incoming.autoGain.lastGainDb, oldGain + modelChange, 0.3f);
    }
}

// A preset step that changes output and mix: through the pre-roll only the old instance is heard,
// at its own output and mix, bit for bit; the new one starts at the new values. The same when the
// low cut moves with them and the fade is power-compensated.
TEST_F(Switching, GenerationSwitchKeepsTheOldOutputAndMixThroughThePreRoll)
{
    struct Case
    {
        const char* name;
        float lowcutAfter;
        bool power;
    };
    for (const Case& c : {Case{"plain fade", 100.0f, false}, Case{"power fade", 200.0f, true}})
    {
        SCOPED_TRACE(c.name);
        restart();
        EngineSettings a = base();
        a.output = -4.0f;
        a.mix = 0.7f;
        a.lowcut = 100.0f;
        EngineSettings b = a;
        b.output = 3.0f;
        b.mix = 0.3f;
        b.lowcut = c.lowcutAfter;
        b.generation = 1;
        const Stereo refA = reference(a);
        play(a, kChange);
        play(b, 16);
        ASSERT_TRUE(engine->fading);
        EXPECT_EQ(engine->powerFade, c.power);
        EXPECT_TRUE(engine->outputFrozen);
        EXPECT_EQ(engine->frozenOutputDb, -4.0f);
        EXPECT_EQ(engine->frozenMix, 0.7f);
        EXPECT_EQ(float(engine->mixSmoother.stage2), 0.3f);
        EXPECT_EQ(float(engine->outputSmoother.stage2), 3.0f);
        play(b, kPreRoll - 16);
        for (int i = 0; i < position; ++i)
        {
            ASSERT_EQ(audio.left[std::size_t(i)], refA.left[std::size_t(i)]) << i;
            ASSERT_EQ(audio.right[std::size_t(i)], refA.right[std::size_t(i)]) << i;
        }
    }
}

// While a fade runs, a change it cannot take (another key, an unrecorded preset step) waits for
// its end: neither instance's mix, output or Auto Gain ramp moves toward it.
TEST_F(Switching, ChangesThatWaitForTheFadeDoNotLeakIn)
{
    const SettingsEdit cases[] = {
        {"mix", none, [](EngineSettings& s) { s.mix = 0.3f; }},
        {"output with a preset step", none, [](EngineSettings& s) { s.output = -6.0f; s.generation = 1; }},
        {"Auto Gain off", none, [](EngineSettings& s) { s.autogain = false; }},
    };
    for (const SettingsEdit& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        EngineSettings a = base();
        EngineSettings b = a;
        b.style = 2;
        EngineSettings waiting = b;
        waiting.style = 3;
        c.after(waiting);
        play(a, kChange);
        play(b, 64);
        ASSERT_TRUE(engine->fading);
        play(waiting, kPreRoll);
        ASSERT_TRUE(engine->fading);
        EXPECT_EQ(engine->seenGeneration, 0);
        EXPECT_EQ(engine->mixSmoother.stage2, double(0.8f));
        EXPECT_EQ(engine->outputSmoother.stage2, 0.0);
        for (const ChannelProcessor& instance : engine->instances)
            EXPECT_EQ(instance.autoGain.onOffRamp.stage2, 1.0);
    }
}

// Going back to the old values (preset A, B, A) during the fade turns it round at the current
// weight with a continuous slope; during the pre-roll it simply cancels the switch.
TEST_F(Switching, GoingBackDuringTheFadeReversesIt)
{
    EngineSettings a = base();
    EngineSettings b = a;
    b.drive = 8.0f;
    b.generation = 1;
    EngineSettings back = a;
    back.generation = 2;
    const Stereo refA = reference(a);
    const Stereo refB = reference(b);

    play(a, kChange);
    play(b, kPreRoll + 480);
    ASSERT_TRUE(engine->fading);
    EXPECT_EQ(engine->activeIndex, 0);
    play(back, 16);
    ASSERT_TRUE(engine->fading);
    EXPECT_EQ(engine->activeIndex, 1);
    EXPECT_EQ(engine->fadePosition, 16);
    EXPECT_EQ(engine->currentFadeLength, kFade);
    EXPECT_NEAR(engine->fadeStart, 1.0f - 0.259f, 0.01f); // smoothstep at a third
    EXPECT_EQ(engine->seenGeneration, 2);
    EXPECT_TRUE(sameSettings(engine->pendingSettings, back));
    play(back, kFade);
    EXPECT_FALSE(engine->fading);
    EXPECT_EQ(engine->activeIndex, 0);
    play(back, kLength - position);

    const int from = kChange + kPreRoll;
    const int to = from + 480 + kFade + 32;
    const float bound = std::max(test::largestStep(refA, from, to), test::largestStep(refB, from, to));
    EXPECT_LE(test::largestStep(audio, from, to), 1.2f * bound);
}

// Turning round a preset step that changed mix and output: each instance keeps the level and mix
// it had, and the curve continues with the weight and slope it had at a third of the fade.
TEST_F(Switching, ReversalKeepsEachInstancesMixAndOutput)
{
    EngineSettings a = base();
    EngineSettings b = a;
    b.drive = 8.0f;
    b.mix = 0.5f;
    b.output = -6.0f;
    b.generation = 1;
    EngineSettings back = a;
    back.generation = 2;
    play(a, kChange);
    play(b, kPreRoll + 480);
    ASSERT_TRUE(engine->fading);
    ASSERT_TRUE(engine->freshFade);
    play(back, 16);
    ASSERT_EQ(engine->activeIndex, 1);
    EXPECT_EQ(engine->frozenMix, 0.5f);
    EXPECT_EQ(engine->frozenOutputDb, -6.0f);
    EXPECT_EQ(float(engine->mixSmoother.stage2), 0.8f);
    EXPECT_EQ(float(engine->outputSmoother.stage2), 0.0f);
    EXPECT_NEAR(engine->fadeStart, 1.0f - 7.0f / 27.0f, 1e-4f); // smoothstep at a third
    EXPECT_NEAR(engine->fadeSlope, -4.0f / 3.0f, 1e-4f);
    EXPECT_FALSE(engine->freshFade);
    EXPECT_EQ(engine->currentSettings.drive, 8.0f);
    EXPECT_TRUE(sameSettings(engine->pendingSettings, back));
}

// Going back only nearly (the mix or the drive a little off) is a new step, judged after the fade.
TEST_F(Switching, GoingAlmostBackIsNoReversal)
{
    const SettingsEdit cases[] = {
        {"mix off by 0.01", none, [](EngineSettings& s) { s.mix += 0.01f; }},
        {"drive off by 0.2", none, [](EngineSettings& s) { s.drive += 0.2f; }},
    };
    for (const SettingsEdit& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        EngineSettings a = base();
        EngineSettings b = a;
        b.drive = 8.0f;
        b.generation = 1;
        EngineSettings back = a;
        c.after(back);
        back.generation = 2;
        play(a, kChange);
        play(b, kPreRoll + 480);
        play(back, 16);
        EXPECT_EQ(engine->activeIndex, 0);
        EXPECT_EQ(engine->seenGeneration, 1);
    }
}

TEST_F(Switching, GoingBackDuringThePreRollCancelsTheSwitch)
{
    EngineSettings a = base();
    EngineSettings b = a;
    b.style = 3;
    b.generation = 1;
    EngineSettings back = a;
    back.generation = 2;
    play(a, kChange);
    play(b, 256);
    ASSERT_TRUE(engine->fading);
    play(back, 16);
    EXPECT_FALSE(engine->fading);
    EXPECT_EQ(engine->activeIndex, 0);
    play(back, kLength - position);
    const Stereo refA = reference(a);
    EXPECT_EQ(audio.left, refA.left);
    EXPECT_EQ(audio.right, refA.right);
}

// A low cut switched on with Auto Gain on holds the power through the fade; such a fade turns
// round only in its pre-roll or in the second quarter of its length, and then in half the time.
TEST_F(Switching, PowerCompensatedFadeReversesOnlyInItsSecondQuarter)
{
    for (int into : {96, 352, 368, 496, 720, 736})
    {
        SCOPED_TRACE(into);
        restart();
        EngineSettings a = base();
        EngineSettings b = a;
        b.lowcut = 300.0f;
        b.generation = 1;
        EngineSettings back = a;
        back.generation = 2;
        play(a, kChange);
        play(b, kPreRoll + into);
        ASSERT_TRUE(engine->fading);
        ASSERT_TRUE(engine->powerFade);
        EXPECT_NE(engine->powerOld, 0.0f);
        const float powerOld = engine->powerOld, powerNew = engine->powerNew;
        play(back, 16);
        const bool reversed = 4 * into >= kFade && 2 * into <= kFade;
        EXPECT_EQ(engine->activeIndex, reversed ? 1 : 0);
        // The measurements belong to the instances, whose roles swap.
        EXPECT_EQ(engine->powerOld, reversed ? powerNew : powerOld);
        EXPECT_EQ(engine->powerNew, reversed ? powerOld : powerNew);
        EXPECT_EQ(engine->currentFadeLength, reversed ? kFade / 2 : kFade);
        EXPECT_EQ(engine->seenGeneration, reversed ? 2 : 1);
        // Asked before its first quarter, the turn comes once the quarter is reached; past its
        // midpoint the fade runs to its end.
        play(back, 2 * into > kFade ? kFade - into - 16 : kFade);
        EXPECT_FALSE(engine->fading);
        // The unrecorded generation is judged after the fade: back to the first settings.
        play(back, kPreRoll + kFade + 32);
        EXPECT_EQ(engine->seenGeneration, 2);
        EXPECT_TRUE(sameSettings(engine->currentSettings, back));
        for (std::size_t i = 0; i < std::size_t(position); ++i)
            ASSERT_TRUE(std::isfinite(audio.left[i])) << i;
    }
}

// The powers are measured only where the new instance's output has become valid: its latency
// before the end of the pre-roll.
TEST_F(Switching, PowerMeasurementStartsWhereTheNewOutputIsValid)
{
    EngineSettings a = base();
    EngineSettings b = a;
    b.lowcut = 300.0f;
    b.generation = 1;
    play(a, kChange);
    play(b, 112); // positions -576 .. -465
    ASSERT_TRUE(engine->powerFade);
    EXPECT_EQ(engine->powerOld, 0.0f);
    EXPECT_EQ(engine->powerNew, 0.0f);
    play(b, 16); // -464 .. -449; the window opens at 113 - 576
    EXPECT_GT(engine->powerOld, 0.0f);
    EXPECT_GT(engine->powerNew, 0.0f);
}

// At 8 kHz 12 ms are 96 samples, fewer than the 113 of the latency (up to about 14 kHz 12 ms are
// shorter than the latency and the 4 ms the fade's power measurement averages over). The
// pre-roll grows to that, so a switch blends in only output the new instance has made from its
// input, and a power-compensated fade measures its powers in a window that exists.
TEST_F(Switching, AtLowRatesTheFadeBlendsOnlyValidOutput)
{
    for (double fs : {8000.0, 11025.0, 12000.0})
    {
        SCOPED_TRACE(fs);
        restart(fs);
        const int latency = engine->latency;
        EngineSettings a = base();
        EngineSettings b = a;
        b.lowcut = 300.0f;
        const Stereo refA = reference(a, fs);
        play(a, kChange);
        const int start = position;
        play(b, 16);
        ASSERT_TRUE(engine->fading);
        ASSERT_TRUE(engine->powerFade);
        while (engine->fadePosition < 0)
            play(b, 16);
        EXPECT_GT(engine->powerOld, 0.0f);
        EXPECT_GT(engine->powerNew, 0.0f);
        // The new instance's first valid sample comes `latency` samples after it was configured;
        // up to there only the old one is heard.
        ASSERT_GE(position, start + latency);
        for (int i = 0; i < start + latency; ++i)
        {
            ASSERT_EQ(audio.left[std::size_t(i)], refA.left[std::size_t(i)]) << i;
            ASSERT_EQ(audio.right[std::size_t(i)], refA.right[std::size_t(i)]) << i;
        }
    }
}

// Through a power-compensated fade the plain crossfade is scaled, the same on both channels, so
// that its power follows the straight line between the measured old and new powers, leaning back
// toward the plain fade's power by the squared bend times the blend, but never by more than
// +3 dB nor by more than two uncorrelated outputs of equal power lose at that point, nothing at
// the fade's ends. The low cut switched on at 1 kHz leaves the two outputs little in common, so
// the plain fade would dip far below that line and the lift reaches its bounds.
TEST_F(Switching, PowerFadeHoldsThePowerBetweenTheMeasuredLevels)
{
    EngineSettings a = base();
    EngineSettings b = a;
    b.lowcut = 1000.0f;
    play(a, kChange);
    play(b, kPreRoll);
    ASSERT_TRUE(engine->powerFade);
    ASSERT_EQ(engine->fadePosition, 0);
    const float pOld = engine->powerOld, pNew = engine->powerNew, pCross = engine->powerCross;
    ASSERT_LT(pCross, 0.5f * std::min(pOld, pNew)); // little in common, so the plain fade dips
    const float blend = engine->powerBlend;

    float largestGain = 1.0f;
    while (engine->fading)
    {
        // The same block through a copy that fades plainly gives the uncompensated output.
        auto plain = std::make_unique<SaturatorEngine>(*engine);
        plain->powerFade = false;
        Stereo plainOut{{audio.left.begin() + position, audio.left.begin() + position + 16},
                        {audio.right.begin() + position, audio.right.begin() + position + 16}};
        plain->process(plainOut.left.data(), plainOut.right.data(), 16, b);
        const int start = engine->fadePosition;
        play(b, 16);
        EXPECT_EQ(engine->powerOld, pOld); // measured in the pre-roll only
        for (int i = 0; i < 16; ++i)
        {
            const float w = fadeWeight(float(start + 1 + i) / float(kFade), 0.0f, 0.0f);
            const float u = 1.0f - w;
            const float line = u * pOld + w * pNew;
            const float plainPower = u * u * pOld + w * w * pNew + 2.0f * u * w * pCross;
            const float bend = 4.0f * u * w;
            // At most +3 dB, and at most what two uncorrelated outputs of equal power lose here.
            const float most = std::min(SaturatorEngine::powerFadeMaxGain, 1.0f / std::sqrt(u * u + w * w));
            const float gain =
                std::min(std::sqrt(line / (plainPower + (line - plainPower) * bend * bend * blend)), most);
            const std::size_t at = std::size_t(position - 16 + i);
            SCOPED_TRACE(start + i);
            EXPECT_NEAR(audio.left[at], plainOut.left[std::size_t(i)] * gain, 2e-4f * gain);
            EXPECT_NEAR(audio.right[at], plainOut.right[std::size_t(i)] * gain, 2e-4f * gain);
            largestGain = std::max(largestGain, gain);
        }
    }
    EXPECT_EQ(largestGain, SaturatorEngine::powerFadeMaxGain);
    EXPECT_EQ(engine->fadePosition, kFade);
}

// How a switch starts: power-compensated for a low-cut change with Auto Gain on, with the blend
// rising for high cuts; continuing the old instance's state when style, drive, punish and bias
// stay within reach.
TEST_F(Switching, SwitchKindsFollowTheRules)
{
    struct Case
    {
        const char* name;
        std::function<void(EngineSettings&)> edit;
        bool presetStep, power, continues;
        float blend;
    };
    const Case cases[] = {
        {"low cut switched on", [](EngineSettings& s) { s.lowcut = 1000.0f; }, false, true, false, 0.079999997f},
        {"preset moves the low cut", [](EngineSettings& s) { s.lowcut = 200.0f; }, true, true, false, 0.05f},
        {"preset moves the tone", [](EngineSettings& s) { s.tone = 1.0f; }, true, false, true, 0.0f},
        {"preset moves the drive", [](EngineSettings& s) { s.drive += 0.3f; }, true, false, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        EngineSettings a = base();
        a.lowcut = c.presetStep ? 100.0f : 20.0f;
        EngineSettings b = a;
        c.edit(b);
        b.generation = c.presetStep ? 1 : 0;
        play(a, kChange);
        play(b, 16);
        ASSERT_TRUE(engine->fading);
        EXPECT_EQ(engine->powerFade, c.power);
        EXPECT_EQ(engine->instances[1].continuesState, c.continues);
        if (c.power)
            EXPECT_EQ(engine->powerBlend, c.blend);
    }
}

// An instance that continues the old one's state takes over its automatic-gain measurement when
// the pre-roll ends, the point from which it is heard.
TEST_F(Switching, ContinuingInstanceTakesOverTheMeasurementWhenThePreRollEnds)
{
    EngineSettings a = base();
    play(a, kChange);
    EngineSettings b = a;
    b.tone = 1.0f;
    b.generation = 1;
    play(b, kPreRoll);
    ASSERT_TRUE(engine->instances[1].continuesState);
    ASSERT_EQ(engine->fadePosition, 0);
    const AutoGain& from = engine->instances[0].autoGain;
    const AutoGain& to = engine->instances[1].autoGain;
    EXPECT_LT(to.measuredTime, from.measuredTime);
    play(b, 16);
    EXPECT_EQ(to.measuredTime, from.measuredTime);
    EXPECT_EQ(to.smoothedInput, from.smoothedInput);
}

// A fresh instance's estimator starts from the boost the old one was applying.
TEST_F(Switching, FreshEstimatorStartsFromTheOldBoost)
{
    EngineSettings a = base();
    a.mix = 0.5f;
    play(a, 4800);
    const double boost = engine->mixEstimators[0].compensationSmoother.stage2;
    ASSERT_GT(boost, 0.05);
    EngineSettings b = a;
    b.style = 3;
    engine->process(audio.left.data() + position, audio.right.data() + position, 1, b);
    ASSERT_TRUE(engine->fading);
    EXPECT_NEAR(engine->mixEstimators[1].compensationSmoother.stage2, boost, 0.01);
}

// The mix-estimate hand-over runs from the end of the pre-roll to the end of the fade, also where
// neither falls on the control grid (530 and 1323 samples at 44.1 kHz).
TEST_F(Switching, HandOverRunsThroughTheFadeAt44k)
{
    restart(44100.0);
    EngineSettings a = base();
    EngineSettings b = a;
    b.style = 2;
    play(a, kChange);
    play(b, 16);
    ASSERT_TRUE(engine->fading);
    ASSERT_TRUE(engine->instances[1].handOver);
    play(b, 530 + 16);
    EXPECT_TRUE(engine->handOverActive);
    play(b, 1323);
    EXPECT_FALSE(engine->fading);
    EXPECT_FALSE(engine->handOverActive);
}

// A change of quality alone hands the new instance the running controls and measurements.
TEST_F(Switching, QualityChangeCarriesTheRunningStateOver)
{
    EngineSettings a = base();
    a.lowcut = 80.0f;
    a.tone = -4.0f;
    play(a, 3 * kChange);
    EngineSettings b = a;
    b.quality = 0;
    play(b, 16);
    ASSERT_TRUE(engine->fading);
    const ChannelProcessor& from = engine->instances[0];
    const ChannelProcessor& to = engine->instances[1];
    EXPECT_TRUE(to.copiedState);
    EXPECT_TRUE(to.continuesState);
    EXPECT_FALSE(to.handOver);
    EXPECT_EQ(to.quality, 0);
    EXPECT_EQ(to.driveTarget, from.driveTarget);
    EXPECT_EQ(to.lowCutSmoother.stage2, from.lowCutSmoother.stage2);
    EXPECT_EQ(to.toneSmoother.stage2, from.toneSmoother.stage2);
    EXPECT_GT(to.autoGain.measuredTime, 0.0);
    EXPECT_GT(engine->mixEstimators[1].warmUp, 0.5f); // a copy, not a restart
    EXPECT_FALSE(engine->envelopeBoost);
}

// The same while drive, tone and low cut are still ramping: the new instance carries the moving
// ramps, the designs made from them, and the filter memories and half-band up paths both
// qualities share.
TEST_F(Switching, QualityChangeCarriesMovingRampsAndFilterMemories)
{
    EngineSettings a = base();
    a.lowcut = 80.0f;
    play(a, 3 * kChange);
    EngineSettings moved = a;
    moved.tone = 6.0f;
    moved.drive = 5.0f;
    moved.lowcut = 200.0f;
    play(moved, 32);
    EngineSettings b = moved;
    b.quality = 2;
    play(b, 16);
    ASSERT_TRUE(engine->fading);
    const ChannelProcessor& from = engine->instances[0];
    const ChannelProcessor& to = engine->instances[1];
    ASSERT_TRUE(to.copiedState);
    EXPECT_NE(from.toneSmoother.stage2, double(moved.tone));
    EXPECT_EQ(to.toneSmoother.stage2, from.toneSmoother.stage2);
    EXPECT_EQ(to.driveSmoother.stage2, from.driveSmoother.stage2);
    EXPECT_EQ(to.lowCutSmoother.stage2, from.lowCutSmoother.stage2);
    EXPECT_EQ(to.lowCutRamp.from.g, from.lowCutRamp.from.g);
    EXPECT_EQ(to.lowCutRamp.from.k, from.lowCutRamp.from.k);
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c);
        const ChannelState& f = from.channels[c];
        const ChannelState& t = to.channels[c];
        EXPECT_EQ(t.inputHighPass.s1, f.inputHighPass.s1);
        EXPECT_EQ(t.lowCutState.ic1eq, f.lowCutState.ic1eq);
        EXPECT_EQ(t.meterKWeighting.highPass.s1, f.meterKWeighting.highPass.s1);
        EXPECT_EQ(to.oversamplers[2][c].stages[0].upHistory, from.oversamplers[1][c].stages[0].upHistory);
    }
}

// A fresh instance's sag followers start 300 times faster and are back to normal at the end of
// the pre-roll; its measurements restart once half the pre-roll has passed.
TEST_F(Switching, NewInstanceSettlesDuringThePreRoll)
{
    play(base(), kChange);
    EngineSettings b = base();
    b.style = 4;
    const ShaperKernelState& k = engine->instances[1].channels[0].kernel;
    const auto boostedBy = [&](double divisor) {
        FollowerTimes t;
        setFollowerTimes(t, k.magnitudeAttackTime / divisor, k.magnitudeReleaseTime / divisor);
        return k.magnitudeFollower.times.attackTime == t.attackTime
               && k.magnitudeFollower.times.releaseTime == t.releaseTime;
    };
    const double oldEnergy = engine->mixEstimators[0].sumDryPower;
    play(b, 16);
    ASSERT_TRUE(engine->envelopeBoost);
    EXPECT_TRUE(engine->midPreRollResetPending);
    EXPECT_TRUE(engine->instances[1].handOver);
    EXPECT_TRUE(boostedBy(300.0));
    // The old instance's energies restart with the switch.
    EXPECT_LT(engine->mixEstimators[0].sumDryPower, oldEnergy / 50.0);

    play(b, kPreRoll / 2 - 32); // the last tick was 256 samples into the pre-roll
    EXPECT_TRUE(engine->midPreRollResetPending);
    EXPECT_TRUE(boostedBy(std::pow(300.0, 1.0 - 256.0 / kPreRoll)));
    const double measured = engine->instances[1].autoGain.measuredTime;
    const double energies[2] = {engine->mixEstimators[0].sumDryPower, engine->mixEstimators[1].sumDryPower};
    play(b, 32); // the tick at half the pre-roll restarts the measurements of the new instance
    EXPECT_FALSE(engine->midPreRollResetPending);
    EXPECT_TRUE(engine->envelopeBoost);
    EXPECT_LT(engine->instances[1].autoGain.measuredTime, measured);
    for (int i = 0; i < 2; ++i)
        EXPECT_LT(engine->mixEstimators[i].sumDryPower, energies[i] / 4.0) << i;
    play(b, kPreRoll / 2 + 16);
    EXPECT_FALSE(engine->envelopeBoost);
    ShaperKernelState normal = k;
    setFollowerTimes(normal.magnitudeFollower.times, k.magnitudeAttackTime, k.magnitudeReleaseTime);
    EXPECT_EQ(k.magnitudeFollower.times.attackTime, normal.magnitudeFollower.times.attackTime);
}

} // namespace
} // namespace brindlow
