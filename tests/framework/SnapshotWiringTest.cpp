// The plug-in's once-per-block settings snapshot, seen from its effect on the engine: the plug-in
// runs beside a bare engine (its twin) that is handed, block by block, the settings the snapshot
// should have taken. The engine is deterministic, so the two outputs agree to the bit exactly when
// the snapshot carried those settings, in those blocks.
#include "framework/WebEditor.h"
#include "support/TempHome.h"

#include <EngineSettings.h>
#include <SaturatorEngine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using brindlow::EngineSettings;
using brindlow::SaturatorEngine;

constexpr double rate = 48000.0;

class SnapshotWiring : public testing::Test
{
protected:
    void SetUp() override { prepare (512); }

    // Prepares the plug-in and its twin as the framework prepares the engine: with the scratch
    // size, which is also the largest chunk the engine is handed.
    void prepare (int maximumBlock)
    {
        fx->prepareToPlay (rate, maximumBlock);
        chunk = std::max (128, maximumBlock);
        twin.prepare (rate, chunk);
        expected = parameterSettings (0);
    }

    // What the snapshot should hold: the parameters' values as the host set them.
    EngineSettings parameterSettings (int generation) const
    {
        const auto raw = [this] (const char* id) { return fx->valueTreeState.getRawParameterValue (id)->load(); };
        EngineSettings s;
        s.style = static_cast<int> (raw ("style"));
        s.drive = raw ("drive");
        s.punish = raw ("punish");
        s.lowcut = raw ("lowcut");
        s.thump = raw ("thump") > 0.5f;
        s.tone = raw ("tone");
        s.highcut = raw ("highcut");
        s.steep = raw ("steep") > 0.5f;
        s.bias = raw ("bias");
        s.autogain = raw ("autogain") > 0.5f;
        s.mix = raw ("mix");
        s.output = raw ("output");
        s.quality = static_cast<int> (raw ("quality"));
        s.generation = generation;
        return s;
    }

    void set (const char* id, float value)
    {
        auto* p = fx->valueTreeState.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // The next n samples of a programme hot enough to reach the curves' knees.
    juce::AudioBuffer<float> programme (int n)
    {
        juce::AudioBuffer<float> b (2, n);
        std::normal_distribution<float> noise (0.0f, 0.02f);
        for (int i = 0; i < n; ++i, ++position)
        {
            b.setSample (0, i, 0.4f * std::sin (0.03f * static_cast<float> (position % 100000)) + noise (rng));
            b.setSample (1, i, 0.4f * std::sin (0.05f * static_cast<float> (position % 100000)) + noise (rng));
        }
        return b;
    }

    // The engine fed as the framework feeds it: chunk by chunk, with denormals flushed.
    void render (SaturatorEngine& engine, juce::AudioBuffer<float>& audio, const EngineSettings& settings) const
    {
        const juce::ScopedNoDenormals noDenormals;
        for (int start = 0; start < audio.getNumSamples(); start += chunk)
        {
            const int m = std::min (chunk, audio.getNumSamples() - start);
            engine.process (audio.getWritePointer (0, start), audio.getWritePointer (1, start), m, settings);
        }
    }

    static testing::AssertionResult same (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample (ch, i) != b.getSample (ch, i))
                    return testing::AssertionFailure() << "first difference at channel " << ch << ", sample " << i << ": "
                                                       << a.getSample (ch, i) << " against " << b.getSample (ch, i);
        return testing::AssertionSuccess();
    }

    // One host block through the plug-in, and the same block through the twin with `expected`.
    // `unlike`, when given, is a second twin fed other settings; it reports whether it ever
    // sounded different, which shows that the settings under test make themselves heard.
    testing::AssertionResult block (int n, SaturatorEngine* unlike = nullptr, const EngineSettings* unlikeSettings = nullptr,
                                    bool* heardDifferent = nullptr)
    {
        auto audio = programme (n);
        auto reference = audio;
        auto other = audio;
        juce::MidiBuffer midi;
        fx->processBlock (audio, midi);
        render (twin, reference, expected);
        if (unlike != nullptr)
        {
            render (*unlike, other, *unlikeSettings);
            if (! same (audio, other))
                *heardDifferent = true;
        }
        return same (audio, reference);
    }

    testing::AssertionResult blocks (int count, int n = 512)
    {
        for (int k = 0; k < count; ++k)
            if (auto result = block (n); ! result)
                return result << " (block " << k << ")";
        return testing::AssertionSuccess();
    }

    testsupport::TempHome home;
    std::unique_ptr<vell::FxProcessor> fx { dynamic_cast<vell::FxProcessor*> (createPluginFilter()) };
    SaturatorEngine twin;
    EngineSettings expected;
    int chunk = 512;
    std::mt19937 rng { 11 };
    long position = 0;
};

// The page's A/B switch: the native function with every value of the other slot.
void applyValuesAsThePageDoes (vell::FxProcessor& fx, const juce::var& values)
{
    std::unique_ptr<vell::WebEditor> editor (dynamic_cast<vell::WebEditor*> (fx.createEditor()));
    for (auto& [id, function] : editor->nativeFunctions())
        if (id.toString() == "applyValues")
            function (juce::Array<juce::var> { values }, [] (const juce::var&) {});
}

TEST_F (SnapshotWiring, ABulkChangeReachesTheEngineAsOneNewGenerationWithEveryValue)
{
    // Both presets keep the style and which cuts are on, so the engine crossfades only because
    // the snapshot says that a new generation began; values alone would be smoothed.
    struct Road { const char* name; std::function<void (vell::FxProcessor&)> change; };
    const Road roads[] = {
        { "preset load", [] (vell::FxProcessor& p) { ASSERT_TRUE (p.loadPreset ("factory", "Master Glue")); } },
        { "host program", [] (vell::FxProcessor& p) { p.setCurrentProgram (p.indexOfFactoryPreset ("Master Glue")); } },
        { "A/B switch", [] (vell::FxProcessor& p) {
              applyValuesAsThePageDoes (p, p.fullValues (p.factoryPresets[static_cast<size_t> (p.indexOfFactoryPreset ("Master Glue"))]));
          } },
    };
    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.name);
        fx.reset (dynamic_cast<vell::FxProcessor*> (createPluginFilter()));
        twin = SaturatorEngine();
        prepare (512);
        ASSERT_TRUE (blocks (2));

        ASSERT_TRUE (fx->loadPreset ("factory", "Drum Bus Glue"));
        expected = parameterSettings (expected.generation + 1);
        ASSERT_TRUE (blocks (20));

        road.change (*fx);
        const auto previous = expected;
        expected = parameterSettings (previous.generation + 1);
        // Every value of the preset, in the same block.
        EXPECT_FLOAT_EQ (expected.drive, 3.0f);
        EXPECT_FLOAT_EQ (expected.tone, -0.5f);
        EXPECT_NEAR (expected.highcut, 18000.0f, 0.01f);
        EXPECT_FLOAT_EQ (expected.mix, 0.75f);
        EXPECT_FLOAT_EQ (expected.output, 0.0f);

        // Past the switch's pre-roll and fade. The same values without a new generation sound
        // different, so the generation is what this checks.
        auto smoothing = twin;
        auto sameGeneration = expected;
        sameGeneration.generation = previous.generation;
        bool generationHeard = false;
        for (int k = 0; k < 12; ++k)
            ASSERT_TRUE (block (512, &smoothing, &sameGeneration, &generationHeard)) << "block " << k << " after the change";
        EXPECT_TRUE (generationHeard);
    }
}

TEST_F (SnapshotWiring, ABlockDuringABulkChangeKeepsEveryOldSettingAndTheNextTakesTheNewOnes)
{
    ASSERT_TRUE (blocks (10));
    const auto old = expected;

    // A bulk change is under way (a state restore, say) and has already set every parameter.
    ++fx->changeSequence;
    set ("style", 3.0f);
    set ("drive", 8.0f);
    set ("punish", 4.0f);
    set ("bias", 0.4f);
    set ("lowcut", 200.0f);
    set ("thump", 1.0f);
    set ("tone", 5.0f);
    set ("highcut", 5000.0f);
    set ("steep", 1.0f);
    set ("autogain", 0.0f);
    set ("quality", 2.0f);
    set ("mix", 0.5f);
    set ("output", -6.0f);
    set ("bypass", 1.0f);
    // Long enough for a switch's pre-roll and fade to have been heard, had the block taken any
    // of them; the bypass crossfade would have begun in the first sample.
    ASSERT_TRUE (blocks (6)) << "while the change runs";
    EXPECT_FALSE (fx->bypassed);

    // The change ends (with bypass off again, so that the twin can follow): the next block takes
    // every new value, which sound different from the old ones.
    set ("bypass", 0.0f);
    ++fx->changeSequence;
    expected = parameterSettings (old.generation);
    auto stale = twin;
    bool newValuesHeard = false;
    for (int k = 0; k < 6; ++k)
        ASSERT_TRUE (block (512, &stale, &old, &newValuesHeard)) << "block " << k << " after the change";
    EXPECT_TRUE (newValuesHeard);
}

TEST_F (SnapshotWiring, AChunkedHostBlockTakesOneSnapshotWhileAnotherThreadMovesAParameter)
{
    // Blocks of 1000 samples run as seven chunks of 128 and one of 104. Another thread moves
    // "drive" back and forth all the time: a block must sound as if it had one drive value from
    // its first sample to its last, whichever value that was.
    prepare (64);
    ASSERT_EQ (chunk, 128);
    auto* drive = fx->valueTreeState.getParameter ("drive");
    drive->setValueNotifyingHost (0.2f);
    auto low = parameterSettings (0);
    drive->setValueNotifyingHost (0.8f);
    auto high = parameterSettings (0);
    ASSERT_NE (low.drive, high.drive);

    std::atomic<bool> running { true };
    std::thread host ([&]
    {
        for (bool up = false; running; up = ! up)
            drive->setValueNotifyingHost (up ? 0.8f : 0.2f);
    });

    // Bounded: a loaded machine may run the other thread rarely, but it does run.
    int changes = 0, torn = -1;
    bool lastWasHigh = true;
    for (int k = 0; changes < 20 && k < 4000 && torn < 0; ++k)
    {
        auto audio = programme (1000);
        const auto input = audio;
        juce::MidiBuffer midi;
        fx->processBlock (audio, midi);

        bool matched = false;
        for (const bool isHigh : { lastWasHigh, ! lastWasHigh })
        {
            auto trial = twin;
            auto reference = input;
            render (trial, reference, isHigh ? high : low);
            if (same (audio, reference))
            {
                twin = trial;
                changes += isHigh != lastWasHigh ? 1 : 0;
                lastWasHigh = isHigh;
                matched = true;
                break;
            }
        }
        if (! matched)
            torn = k;
    }
    running = false;
    host.join();

    EXPECT_EQ (torn, -1) << "block " << torn << " sounds like neither drive value: its chunks did not share one snapshot";
    if (torn < 0)
        EXPECT_GT (changes, 0) << "the other thread never moved drive between blocks";
}
} // namespace
