// The product's processor in-process: its layout on the framework and the block snapshot.
#include "framework/FxProcessor.h"

#include <gtest/gtest.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// The processor is left unprepared; each test prepares it as it needs.
class Plugin : public testing::Test
{
protected:
    // Runs one block of n silent stereo samples with empty MIDI.
    void process (int n = 256)
    {
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();
        juce::MidiBuffer midi;
        fx->processBlock (buffer, midi);
    }

    std::unique_ptr<vell::FxProcessor> fx { dynamic_cast<vell::FxProcessor*> (createPluginFilter()) };
};

// Four of the 14 parameters must be BooleanParameter. The host's bypass parameter must be the
// tree's "bypass", and only bypass and quality are kept apart from presets.
TEST_F (Plugin, TogglesAreBooleanParametersAndBypassIsLast)
{
    ASSERT_NE (fx, nullptr);
    for (const char* id : { "thump", "steep", "autogain", "bypass" })
        EXPECT_NE (dynamic_cast<vell::param::BooleanParameter*> (fx->valueTreeState.getParameter (id)), nullptr) << id;
    EXPECT_EQ (fx->getParameters().size(), 14);
    EXPECT_EQ (fx->getBypassParameter(), fx->valueTreeState.getParameter ("bypass"));
    EXPECT_EQ (fx->keepIds, juce::StringArray ({ "bypass", "quality" }));
    EXPECT_EQ (fx->factoryPresets.size(), 25u);
}

// Latency is 113 samples whatever the rate and block size, and the dry delay holds one entry more
// than that.
TEST_F (Plugin, ReportsTheEngineLatencyOnceAtPreparation)
{
    fx->prepareToPlay (44100.0, 512);
    EXPECT_EQ (fx->getLatencySamples(), 113);
    fx->prepareToPlay (96000.0, 64);
    EXPECT_EQ (fx->getLatencySamples(), 113);
    EXPECT_EQ (fx->dryDelay[0].size(), 114u);
}

// Incrementing changeSequence to an odd number marks a bulk change in progress. The block still
// uses a snapshot, but bypassed stays false although the parameter is on. Only after the second
// increment makes the sequence even does the next block see bypass.
TEST_F (Plugin, SnapshotKeepsTheBypassStateWhileABulkChangeRuns)
{
    fx->prepareToPlay (48000.0, 256);
    ++fx->changeSequence;
    fx->valueTreeState.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    process();
    EXPECT_FALSE (fx->bypassed);
    EXPECT_TRUE (fx->snapshotTaken);

    ++fx->changeSequence;
    process();
    EXPECT_TRUE (fx->bypassed);
}
} // namespace
