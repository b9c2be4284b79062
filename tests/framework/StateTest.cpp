// Saved state and host programs: round trips, damaged data and concurrent use.
#include "support/SavedValues.h"
#include "support/TempHome.h"
#include "support/TestProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// What the audio thread's engine snapshot accepted in one block: the preset revision and every
// value, read under the sequence lock as the engine reads them.
struct Snapshot
{
    int serial;
    std::vector<float> values;
};

// Runs the audio thread's blocks while the test works, recording each accepted snapshot.
class AudioThread
{
public:
    explicit AudioThread (TestProcessor& processor) : fx (processor)
    {
        fx.prepareToPlay (48000.0, 128);
        snapshots.reserve (capacity);
        fx.engine = [this] (juce::AudioBuffer<float>&)
        {
            Snapshot s;
            if (fx.firstChunk && snapshots.size() < capacity
                && fx.readConsistently ([&] { s = { fx.presetSerial.load(), fx.rawValues() }; }))
            {
                snapshots.push_back (std::move (s));
                taken_ = snapshots.size();
            }
        };
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            while (running)
            {
                buffer.clear();
                fx.processBlock (buffer, midi);
                std::this_thread::yield();
            }
        });
    }

    // Stops the thread; the snapshots are then the test's to read.
    const std::vector<Snapshot>& stop()
    {
        running = false;
        thread.join();
        return snapshots;
    }

    // How many snapshots it has taken so far: on a loaded machine the audio thread may not run
    // during a fixed number of changes.
    size_t taken() const { return taken_.load(); }

private:
    static constexpr size_t capacity = 20000;
    TestProcessor& fx;
    std::vector<Snapshot> snapshots;
    std::atomic<size_t> taken_ { 0 };
    std::atomic<bool> running { true };
    std::thread thread;
};

bool near (float a, float b) { return std::abs (a - b) <= 1.0e-4f * std::max ({ 1.0f, std::abs (a), std::abs (b) }); }

bool sameSound (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), near);
}

bool sameSound (const testsupport::SavedValues& a, const testsupport::SavedValues& b)
{
    return a.size() == b.size()
           && std::equal (a.begin(), a.end(), b.begin(),
                          [] (const auto& x, const auto& y) { return x.first == y.first && near ((float) x.second, (float) y.second); });
}

template <typename Sound>
bool isOneOf (const Sound& sound, const std::vector<Sound>& known)
{
    return std::any_of (known.begin(), known.end(), [&] (const Sound& k) { return sameSound (sound, k); });
}

TEST_F (SavedState, RestoreWhileTheAudioThreadProcesses)
{
    // The engine sees each restore whole and in order: what it accepts with preset revision k is
    // the sound of the k-th restore (of the new processor before the first), and revisions never go back.
    const char* presets[] = { "Deep Fried", "Sub Safe", "Default" };
    std::vector<juce::MemoryBlock> states;
    std::vector<std::vector<float>> sounds;
    for (const char* preset : presets)
    {
        TestProcessor p;
        p.loadPreset ("factory", preset);
        states.push_back (stateOf (p));
        sounds.push_back (p.rawValues());
    }
    const auto initial = fx.rawValues();

    AudioThread audio (fx);
    int restores = 0;
    for (; (restores < 200 || audio.taken() < 50) && restores < 100000; ++restores)
    {
        restore (fx, states[(size_t) restores % states.size()]);
        std::this_thread::yield();
    }
    const auto& seen = audio.stop();

    EXPECT_EQ (fx.changeSequence.load(), 2 * restores);
    ASSERT_FALSE (seen.empty());
    int previous = 0, wrong = 0;
    for (const auto& s : seen)
    {
        const auto& expected = s.serial == 0 ? initial : sounds[(size_t) (s.serial - 1) % sounds.size()];
        wrong += sameSound (s.values, expected) ? 0 : 1;
        EXPECT_GE (s.serial, previous) << "a snapshot went back to an older state";
        previous = s.serial;
    }
    EXPECT_EQ (wrong, 0) << "of " << seen.size() << " snapshots, " << wrong << " held values of another restore";
}

TEST_F (SavedState, SaveWhileTheMessageThreadWritesPageState)
{
    // The message thread writes the page state, then the current preset, each as a pair of
    // properties would be written: "ui" = i, then kind and name of preset i. Every save catches one
    // whole write: the kind that goes with its name, the name of preset ui or ui − 1, and a page
    // state that never goes back.
    std::atomic<bool> running { true };
    std::atomic<int> saves { 0 }, torn { 0 }, backwards { 0 };
    std::thread host ([&]
    {
        int last = -1;
        while (running)
        {
            const auto saved = stateOf (fx);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            if (xml == nullptr)
            {
                ++torn;
                continue;
            }
            ++saves;
            if (! xml->hasAttribute ("ui"))
                continue;
            const int ui = xml->getIntAttribute ("ui");
            const auto name = xml->getStringAttribute ("presetName");
            const int preset = name.startsWith ("Name ") ? name.fromFirstOccurrenceOf (" ", false, false).getIntValue() : -1;
            const auto kind = xml->getStringAttribute ("presetKind");
            const bool pairs = name.isEmpty() ? ui == 0 && kind.isEmpty()
                                              : (preset == ui || preset == ui - 1) && kind == (preset % 2 == 0 ? "factory" : "user");
            torn += pairs ? 0 : 1;
            backwards += ui < last ? 1 : 0;
            last = ui;
        }
    });
    for (int i = 0; i < 20000 || (saves.load() < 50 && i < 200000); ++i)
    {
        fx.setStateProperty ("ui", juce::String (i));
        fx.setCurrentPreset (i % 2 == 0 ? "factory" : "user", "Name " + juce::String (i));
    }
    running = false;
    host.join();

    EXPECT_GT (saves.load(), 0);
    EXPECT_EQ (torn.load(), 0) << "saves that caught half a write";
    EXPECT_EQ (backwards.load(), 0) << "saves that went back to an older page state";
}

TEST_F (SavedState, SaveAndRestoreWhileTheMessageThreadUndoes)
{
    // Presets load, undo and redo on the message thread while a host thread saves and restores
    // two other presets and the audio thread processes: every save and every snapshot is one of
    // the five sounds whole, and a snapshot of one preset revision always holds the same sound.
    const char* loaded[] = { "Grease Fire", "Sub Safe" };
    const char* restored[] = { "Default", "Deep Fried" };
    std::vector<juce::MemoryBlock> states;
    std::vector<testsupport::SavedValues> savedSounds { testsupport::savedValues (fx) };
    std::vector<std::vector<float>> sounds { fx.rawValues() };
    for (const char* preset : { loaded[0], loaded[1], restored[0], restored[1] })
    {
        TestProcessor p;
        p.loadPreset ("factory", preset);
        savedSounds.push_back (testsupport::savedValues (p));
        sounds.push_back (p.rawValues());
        if (preset == restored[0] || preset == restored[1])
            states.push_back (stateOf (p));
    }

    AudioThread audio (fx);
    std::atomic<bool> running { true };
    std::atomic<int> saves { 0 }, mixed { 0 };
    std::thread host ([&]
    {
        for (int i = 0; running; ++i)
        {
            const auto saved = stateOf (fx);
            ++saves;
            if (! isOneOf (testsupport::savedValues (saved), savedSounds))
                ++mixed;
            if (i % 8 == 0)
                restore (fx, states[(size_t) (i / 8) % 2]);
        }
    });
    for (int i = 0; i < 300 || ((saves.load() < 50 || audio.taken() < 50) && i < 100000); ++i)
    {
        fx.loadPreset ("factory", loaded[i % 2]);
        fx.undoRedo (false);
        fx.undoRedo (true);
    }
    running = false;
    host.join();
    const auto& seen = audio.stop();

    EXPECT_EQ (fx.changeSequence.load() % 2, 0);
    EXPECT_EQ (mixed.load(), 0) << "of " << saves.load() << " saves, " << mixed.load() << " held a mix of sounds";
    ASSERT_FALSE (seen.empty());
    std::map<int, std::vector<float>> byRevision;
    int wrong = 0, inconsistent = 0;
    for (const auto& s : seen)
    {
        wrong += isOneOf (s.values, sounds) ? 0 : 1;
        const auto [first, added] = byRevision.emplace (s.serial, s.values);
        inconsistent += added || first->second == s.values ? 0 : 1;
    }
    EXPECT_EQ (wrong, 0) << "of " << seen.size() << " snapshots, " << wrong << " held a mix of sounds";
    EXPECT_EQ (inconsistent, 0) << "snapshots of one preset revision that held different sounds";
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
