// Saved state and host programs: round trips, damaged data and concurrent use.
#include "support/TempHome.h"
#include "support/TestProcessor.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using testsupport::TestProcessor;

juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock stateFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}

void restore (juce::AudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

class SavedState : public testing::Test
{
protected:
    testsupport::TempHome home;
    TestProcessor fx;
};

TEST_F (SavedState, RoundTripBringsBackValuesPresetAndPageState)
{
    ASSERT_TRUE (fx.loadPreset ("factory", "Warm Mic"));
    fx.set ("drive", 0.123f);
    fx.setStateProperty ("ui", R"({"drawer":true})");
    const auto saved = stateOf (fx);

    TestProcessor other;
    ASSERT_TRUE (other.loadPreset ("factory", "Deep Fried"));
    ASSERT_TRUE (other.undoManager.canUndo());
    restore (other, saved);

    EXPECT_EQ (other.values(), fx.values());
    EXPECT_EQ (other.getPresetKind(), "factory");
    EXPECT_EQ (other.getPresetName(), "Warm Mic");
    EXPECT_EQ (other.getStateProperty ("ui").toString(), R"({"drawer":true})");
    EXPECT_EQ (other.currentProgram.load(), 9);
    EXPECT_FALSE (other.undoManager.canUndo());
    EXPECT_EQ (other.presetSerial.load(), 2);
    EXPECT_EQ (other.changeSequence.load(), 4);
}

TEST_F (SavedState, SavedXmlCarriesVersionOneAndTheTree)
{
    const auto saved = stateOf (fx);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "STATE");
    EXPECT_EQ (xml->getIntAttribute ("version"), 1);
    EXPECT_NE (xml->getChildByAttribute ("id", "drive"), nullptr);
    EXPECT_FALSE (fx.valueTreeState.state.hasProperty ("version")); // only the saved copy carries it
}

TEST_F (SavedState, CurrentProgramFollowsTheRestoredPreset)
{
    struct Case { const char* attributes; int program; };
    const Case cases[] = { { R"(presetKind="factory" presetName="Greasy Room")", 3 },
                           { R"(presetKind="user" presetName="Greasy Room")", 0 },
                           { R"(presetKind="factory" presetName="No Such")", 0 },
                           { "", 0 } };
    for (const auto& c : cases)
    {
        TestProcessor p;
        p.currentProgram = 7;
        restore (p, stateFromXml (juce::String ("<STATE ") + c.attributes + "/>"));
        EXPECT_EQ (p.currentProgram.load(), c.program) << c.attributes;
    }
}

TEST_F (SavedState, DamagedDataLeavesTheStateAsItWas)
{
    fx.set ("drive", 0.42f);
    const auto before = fx.values();
    const auto good = stateOf (fx);

    std::mt19937 random (7);
    juce::MemoryBlock noise (300);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random();
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    juce::MemoryBlock eightBytes (good.getData(), 8);
    juce::MemoryBlock zeroLength (good.getData(), 9);
    zeroLength[4] = zeroLength[5] = zeroLength[6] = zeroLength[7] = 0;

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", juce::MemoryBlock() },          { "eight bytes", eightBytes },
        { "zero length", zeroLength },             { "truncated", truncated },
        { "random bytes", noise },                 { "wrong tree name", stateFromXml ("<PARAMS/>") },
    };
    for (const auto& [what, data] : cases)
    {
        restore (fx, data);
        EXPECT_EQ (fx.values(), before) << what;
        EXPECT_EQ (fx.changeSequence.load(), 0) << what;
        EXPECT_EQ (fx.presetSerial.load(), 0) << what;
    }
}

TEST_F (SavedState, ImperfectTreesRestoreWhatIsValidAndDefaultTheRest)
{
    const auto xml = R"(<state version="99" presetKind="factory" presetName="Default">
        <PARAM id="drive" value="50"/>
        <PARAM id="lowcut" value="-7"/>
        <PARAM id="mix" value="nan"/>
        <PARAM id="style" value="inf"/>
        <PARAM id="thump" value="0.9"/>
        <PARAM id="nonsense" value="3"/>
    </state>)";
    fx.set ("mix", 0.3f);
    fx.set ("quality", 1.0f);
    restore (fx, stateFromXml (xml));

    EXPECT_EQ (fx.parameter ("drive").getValue(), 1.0f);   // beyond the range: its top
    EXPECT_EQ (fx.parameter ("lowcut").getValue(), 0.0f);  // below a log range: its bottom
    EXPECT_EQ (fx.parameter ("mix").getValue(), fx.parameter ("mix").getDefaultValue());
    EXPECT_EQ (fx.parameter ("style").getValue(), fx.parameter ("style").getDefaultValue());
    EXPECT_EQ (fx.parameter ("thump").getValue(), 1.0f);
    EXPECT_EQ (fx.parameter ("quality").getValue(), fx.parameter ("quality").getDefaultValue()); // not in the tree
    for (auto* p : fx.getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue()));
    EXPECT_EQ (fx.presetSerial.load(), 1);
}

TEST_F (SavedState, RestoreBeforePreparationThenProcessing)
{
    TestProcessor source;
    source.set ("bypass", 1.0f);
    TestProcessor fresh;
    restore (fresh, stateOf (source));
    fresh.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (fresh.bypassed);
}

TEST_F (SavedState, RestoreWhileTheAudioThreadProcesses)
{
    fx.prepareToPlay (48000.0, 128);
    std::vector<juce::MemoryBlock> states;
    for (const char* preset : { "Default", "Deep Fried", "Sub Safe" })
    {
        TestProcessor p;
        p.loadPreset ("factory", preset);
        states.push_back (stateOf (p));
    }

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        while (running)
        {
            buffer.clear();
            fx.processBlock (buffer, midi);
        }
    });
    for (int i = 0; i < 200; ++i)
        restore (fx, states[(size_t) i % states.size()]);
    running = false;
    audio.join();

    EXPECT_EQ (fx.getPresetName(), "Deep Fried"); // the last restore, i = 199
    EXPECT_EQ (fx.changeSequence.load(), 400);
}

TEST_F (SavedState, SaveWhileTheMessageThreadWritesPageState)
{
    std::atomic<bool> running { true };
    std::thread host ([&]
    {
        while (running)
        {
            const auto saved = stateOf (fx);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            ASSERT_NE (xml, nullptr);
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        fx.setStateProperty ("ui", juce::String (i));
        fx.setCurrentPreset ("user", "Name " + juce::String (i));
    }
    running = false;
    host.join();
    EXPECT_EQ (fx.getPresetName(), "Name 1999");
}

TEST_F (SavedState, SaveAndRestoreWhileTheMessageThreadUndoes)
{
    std::vector<juce::MemoryBlock> states;
    for (const char* preset : { "Default", "Deep Fried" })
    {
        TestProcessor p;
        p.loadPreset ("factory", preset);
        states.push_back (stateOf (p));
    }
    std::atomic<bool> running { true };
    std::thread host ([&]
    {
        for (int i = 0; running; ++i)
        {
            const auto saved = stateOf (fx);
            ASSERT_NE (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()), nullptr);
            if (i % 8 == 0)
                restore (fx, states[(size_t) (i / 8) % 2]);
        }
    });
    for (int i = 0; i < 300; ++i)
    {
        fx.loadPreset ("factory", i % 2 == 0 ? "Grease Fire" : "Sub Safe");
        fx.undoRedo (false);
        fx.undoRedo (true);
    }
    running = false;
    host.join();
    EXPECT_EQ (fx.changeSequence.load() % 2, 0);
}

class HostPrograms : public testing::Test
{
protected:
    testsupport::TempHome home;
    std::unique_ptr<vell::FxProcessor> fx { dynamic_cast<vell::FxProcessor*> (createPluginFilter()) };
};

TEST_F (HostPrograms, EachFactoryPresetIsAProgram)
{
    ASSERT_EQ (fx->getNumPrograms(), 25);
    EXPECT_EQ (fx->getProgramName (0), "Default");
    EXPECT_EQ (fx->getProgramName (24), "Broken Jukebox");
    EXPECT_EQ (fx->getProgramName (25), "Default");
    EXPECT_EQ (fx->getProgramName (-1), "Default");

    fx->setCurrentProgram (3);
    EXPECT_EQ (fx->getCurrentProgram(), 3);
    EXPECT_EQ (fx->getPresetName(), "Greasy Room");
    auto* style = fx->valueTreeState.getParameter ("style");
    EXPECT_EQ (style->getText (style->getValue(), 64), "Pentode");
}

TEST_F (HostPrograms, SelectingTheCurrentOrAMissingProgramDoesNothing)
{
    fx->setCurrentProgram (5);
    auto* drive = fx->valueTreeState.getParameter ("drive");
    drive->setValueNotifyingHost (0.99f);
    const int sequence = fx->changeSequence;
    for (int index : { 5, -1, 25, 1000 })
        fx->setCurrentProgram (index);
    EXPECT_EQ (fx->changeSequence.load(), sequence);
    EXPECT_FLOAT_EQ (drive->getValue(), 0.99f);
    EXPECT_EQ (fx->getCurrentProgram(), 5);
}
} // namespace
