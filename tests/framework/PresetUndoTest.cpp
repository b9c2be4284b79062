// Preset loads as single undo steps, undo and redo across them, and the counters that tell the
// audio thread and the page what happened.
#include "support/TempHome.h"
#include "support/TestProcessor.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using testsupport::TestProcessor;

class PresetUndo : public testing::Test
{
protected:
    std::vector<float> values() const { return fx.values(); }

    testsupport::TempHome home;
    TestProcessor fx;
};

TEST_F (PresetUndo, APresetLoadIsOneUndoStepThatRestoresEveryValue)
{
    fx.set ("drive", 0.77f);
    fx.set ("lowcut", 0.31f);
    fx.set ("thump", 1.0f);
    fx.undoManager.beginNewTransaction();
    const auto before = values();

    ASSERT_TRUE (fx.loadPreset ("factory", "Grease Fire"));
    const auto after = values();
    EXPECT_NE (after, before);
    EXPECT_EQ (fx.undoManager.getUndoDescription(), "Preset");

    const int serial = fx.presetSerial;
    fx.undoRedo (false);
    EXPECT_EQ (values(), before);
    EXPECT_EQ (fx.presetSerial.load(), serial + 1);
    EXPECT_EQ (fx.getPresetName(), "Grease Fire"); // the current preset is not part of the history

    fx.undoRedo (true);
    EXPECT_EQ (values(), after);
    EXPECT_EQ (fx.presetSerial.load(), serial + 2);
}

TEST_F (PresetUndo, ReloadingTheCurrentSoundAddsNoStepButStillMovesTheRevision)
{
    ASSERT_TRUE (fx.loadPreset ("factory", "Warm Mic"));
    fx.undoManager.clearUndoHistory();
    const int serial = fx.presetSerial;
    ASSERT_TRUE (fx.loadPreset ("factory", "Warm Mic"));
    EXPECT_FALSE (fx.undoManager.canUndo());
    EXPECT_EQ (fx.presetSerial.load(), serial + 1);
}

TEST_F (PresetUndo, CountersBracketEveryBulkChangeAndListenersHearOfItAfterwards)
{
    // The values change inside the bracket; the host and the page are told once it has closed,
    // each parameter with the value it holds by then.
    struct Watcher : juce::AudioProcessorParameter::Listener
    {
        explicit Watcher (std::atomic<int>& s) : sequence (s) {}
        void parameterValueChanged (int index, float value) override
        {
            const auto* p = parameters[index];
            toldInsideBracket = toldInsideBracket || (sequence & 1) == 1;
            toldOtherValue = toldOtherValue || value != p->getValue();
            ++changes;
        }
        void parameterGestureChanged (int, bool) override {}
        std::atomic<int>& sequence;
        juce::Array<juce::AudioProcessorParameter*> parameters;
        bool toldInsideBracket = false, toldOtherValue = false;
        int changes = 0;
    } watcher (fx.changeSequence);
    watcher.parameters = fx.getParameters();
    for (auto* p : fx.getParameters())
        p->addListener (&watcher);

    ASSERT_TRUE (fx.loadPreset ("factory", "Deep Fried"));
    EXPECT_EQ (fx.changeSequence.load(), 2);
    const int afterLoad = watcher.changes;
    fx.undoRedo (false);
    EXPECT_EQ (fx.changeSequence.load(), 4);
    const int afterUndo = watcher.changes;
    fx.undoRedo (true);
    EXPECT_EQ (fx.changeSequence.load(), 6);
    EXPECT_GT (afterLoad, 0);
    EXPECT_EQ (afterUndo - afterLoad, afterLoad) << "the undo tells of every value the load changed";
    EXPECT_EQ (watcher.changes - afterUndo, afterLoad) << "and so does the redo";
    EXPECT_FALSE (watcher.toldInsideBracket);
    EXPECT_FALSE (watcher.toldOtherValue);

    for (auto* p : fx.getParameters())
        p->removeListener (&watcher);
}

TEST_F (PresetUndo, TheBracketClosesWhenABulkChangeThrows)
{
    try
    {
        ++fx.changeSequence;
        const vell::FxProcessor::BumpChangeSequence bump { fx.changeSequence };
        throw std::runtime_error ("failed halfway");
    }
    catch (const std::exception&)
    {
    }
    EXPECT_EQ (fx.changeSequence.load(), 2);
}

TEST_F (PresetUndo, UndoWithNothingToUndoOnlyMovesTheSequence)
{
    fx.undoManager.clearUndoHistory();
    const int serial = fx.presetSerial;
    fx.undoRedo (false);
    fx.undoRedo (true);
    EXPECT_EQ (fx.changeSequence.load(), 4);
    EXPECT_EQ (fx.presetSerial.load(), serial);
}

TEST_F (PresetUndo, UnknownPresetsChangeNothing)
{
    fx.set ("drive", 0.9f);
    const auto before = values();
    EXPECT_FALSE (fx.loadPreset ("factory", "smoky kick")); // names are case-sensitive
    EXPECT_FALSE (fx.loadPreset ("user", "Nobody"));
    EXPECT_EQ (values(), before);
    EXPECT_EQ (fx.changeSequence.load(), 0);
    EXPECT_EQ (fx.presetSerial.load(), 0);
}

TEST_F (PresetUndo, AnyOtherKindMeansAUserPresetStoredAsPassed)
{
    fx.set ("drive", 0.5f);
    ASSERT_EQ (fx.savePreset ("Mine"), "Mine");
    fx.set ("drive", 0.1f);
    ASSERT_TRUE (fx.loadPreset ("mine-too", "Mine"));
    EXPECT_FLOAT_EQ (fx.parameter ("drive").getValue(), 0.5f);
    EXPECT_EQ (fx.getPresetKind(), "mine-too");
}

TEST_F (PresetUndo, ANanParameterIsRepairedByTheNextPreset)
{
    fx.parameter ("drive").setValue (std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE (fx.loadPreset ("factory", "Default"));
    EXPECT_FLOAT_EQ (fx.parameter ("drive").getValue(), fx.parameter ("drive").getDefaultValue());
}

TEST_F (PresetUndo, TheAudioThreadNeverSeesHalfAPreset)
{
    // The audio thread snapshots every parameter under the sequence lock while presets that move
    // all of them load on the message thread: every accepted snapshot is one whole preset.
    ASSERT_TRUE (fx.loadPreset ("factory", "Default"));
    const auto first = values();
    ASSERT_TRUE (fx.loadPreset ("factory", "Broken Jukebox"));
    const auto second = values();

    std::atomic<bool> running { true };
    std::atomic<int> accepted { 0 }, torn { 0 };
    std::thread audio ([&]
    {
        while (running)
        {
            std::vector<float> seen;
            if (fx.readConsistently ([&] { seen = values(); }))
            {
                ++accepted;
                if (seen != first && seen != second)
                    ++torn;
            }
        }
    });
    // On a loaded machine the audio thread may not run at all during a fixed number of loads:
    // loading goes on until it has taken a few snapshots (bounded, so a stuck reader still fails).
    for (int i = 0; (i < 400 || accepted.load() < 20) && i < 100000; ++i)
    {
        fx.loadPreset ("factory", i % 2 == 0 ? "Default" : "Broken Jukebox");
        std::this_thread::yield();
    }
    running = false;
    audio.join();

    EXPECT_GT (accepted.load(), 0);
    EXPECT_EQ (torn.load(), 0);
}
} // namespace
