// The built Brindlow.vst3 as a DAW sees it, loaded through JUCE's VST3 hosting classes.
#include "support/ComponentState.h"
#include "tools/host/PluginHost.h"

#include <gtest/gtest.h>

namespace
{
using brindlow::host::HostedPlugin;

// Each test gets its own instance of the built bundle, loaded at 48 kHz with 512-sample blocks, so
// parameter edits and program choices never carry over from one test to the next.
class Module : public testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        host = HostedPlugin::load (juce::File (BRINDLOW_BUNDLE), 48000.0, 512, error);
        // A fatal failure in SetUp keeps the test body from running, so every body below may use
        // host without a null check; the loader's error text explains why the load failed.
        ASSERT_NE (host, nullptr) << error;
    }

    juce::AudioPluginInstance& plugin() { return host->instance(); }

    // The state the host saves wraps the module's own state; this pulls out the inner bytes, which
    // the tests read as binary XML once the trailing 31-byte tail is dropped.
    juce::MemoryBlock componentState()
    {
        juce::MemoryBlock hostState;
        plugin().getStateInformation (hostState);
        return testsupport::componentStateOf (hostState);
    }

    std::unique_ptr<HostedPlugin> host;
};

TEST_F (Module, PresentsItselfAsBrindlowByTarrowind)
{
    const auto& d = host->description();
    EXPECT_EQ (d.name, "Brindlow");
    EXPECT_EQ (d.manufacturerName, "Tarrowind");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_EQ (d.category, "Fx|Fx Distortion");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (plugin().getName(), "Brindlow");
    // Compared exactly: the tail must be one second, not merely close to it.
    EXPECT_EQ (plugin().getTailLengthSeconds(), 1.0);
    EXPECT_FALSE (plugin().acceptsMidi());
    EXPECT_TRUE (plugin().hasEditor());
}

TEST_F (Module, HasStereoBusesAndAcceptsAMonoInput)
{
    auto layout = plugin().getBusesLayout();
    ASSERT_EQ (layout.inputBuses.size(), 1);
    ASSERT_EQ (layout.outputBuses.size(), 1);
    EXPECT_EQ (layout.getMainInputChannelSet(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (layout.getMainOutputChannelSet(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin().getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin().getBus (false, 0)->getName(), "Output");

    // Each trial layout copies the current stereo one and changes a single bus, so each answer
    // concerns that bus alone: mono in with stereo out is accepted, stereo in with mono out is
    // refused.
    auto mono = layout;
    mono.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE (plugin().checkBusesLayoutSupported (mono));
    auto monoOut = layout;
    monoOut.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (plugin().checkBusesLayoutSupported (monoOut));
}

// The texts a host should show for one parameter: its id, name and unit label, the text at its
// default, and the texts at normalised 0 and 1.
struct ParameterRow
{
    const char* id;
    const char* name;
    const char* label;
    const char* defaultText;
    const char* lowText;
    const char* highText;
};

// Rows must stay in the order the parameters are published, because the test below matches row i
// with getParameters()[i]; the save-and-reload test also walks these rows to cover every
// parameter.
const ParameterRow parameterTable[] = {
    { "style", "Style", "", "Tape", "Tape", "Pentode" },
    { "drive", "Drive", "", "3.0", "0.0", "10.0" },
    { "punish", "Punish", "", "0.0", "0.0", "10.0" },
    { "bias", "Bias", "", "0.00", "-1.00", "1.00" },
    { "lowcut", "Low Cut", "Hz", "20", "20", "1000" },
    { "thump", "Thump", "", "Off", "Off", "On" },
    { "tone", "Tone", "", "0.0", "-12.0", "12.0" },
    { "highcut", "High Cut", "Hz", "20000", "1000", "20000" },
    { "steep", "Steep", "", "Off", "Off", "On" },
    { "autogain", "Auto Gain", "", "On", "Off", "On" },
    { "quality", "Quality", "", "4x", "2x", "8x" },
    { "mix", "Mix", "%", "100.0", "0.0", "100.0" },
    { "output", "Output", "dB", "0.0", "-24.0", "24.0" },
    { "bypass", "Bypass", "", "Off", "Off", "On" },
};

TEST_F (Module, PublishesFourteenParametersAndTheProgramParameterInOrder)
{
    const auto& parameters = plugin().getParameters();
    // Fourteen table rows plus the program parameter, which comes last at index 14.
    ASSERT_EQ (parameters.size(), 15);

    for (size_t i = 0; i < std::size (parameterTable); ++i)
    {
        const auto& row = parameterTable[i];
        // Only HostedAudioProcessorParameter gives the ID the host uses; a failed cast stops the
        // test instead of dereferencing a null pointer.
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[(int) i]);
        ASSERT_NE (p, nullptr);
        // The host sees each parameter under a number string, not the row's id; hostNumber gives
        // the number expected for an id.
        EXPECT_EQ (p->getParameterID(), HostedPlugin::hostNumber (row.id)) << row.id;
        EXPECT_EQ (p->getName (64), row.name) << row.id;
        EXPECT_EQ (p->getLabel(), row.label) << row.id;
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), row.defaultText) << row.id;
        // A freshly loaded instance must sit on its default, so its current value shows the same
        // text as the default value.
        EXPECT_EQ (p->getText (p->getValue(), 64), row.defaultText) << row.id;
        EXPECT_EQ (p->getText (0.0f, 64), row.lowText) << row.id;
        EXPECT_EQ (p->getText (1.0f, 64), row.highText) << row.id;
    }

    // Two numbers are pinned as literals, so a change to the mapping itself fails here instead of
    // agreeing with itself in the loop.
    EXPECT_EQ (HostedPlugin::hostNumber ("style"), "109780401");
    EXPECT_EQ (HostedPlugin::hostNumber ("bypass"), "773352680");

    auto* program = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[14]);
    EXPECT_EQ (program->getParameterID(), juce::String (1886548852));
    EXPECT_EQ (program->getName (64), "Program");
}

TEST_F (Module, ParameterTextsParseBack)
{
    struct Case { const char* id; const char* text; const char* shown; };
    // Parsing clamps and falls back: highcut "-5" lands on its low end and shows 1000, while text
    // that is no finite number leaves the default, so drive "nan" shows 3.0 and tone "inf" shows
    // 0.0, both defaults in parameterTable.
    const Case cases[] = { { "drive", "6", "6.0" },       { "lowcut", "420", "420" },  { "mix", "50", "50.0" },
                           { "quality", "8x", "8x" },     { "style", "Triode", "Triode" }, { "output", "-3", "-3.0" },
                           { "highcut", "-5", "1000" },   { "drive", "nan", "3.0" },   { "tone", "inf", "0.0" } };
    for (const auto& c : cases)
    {
        auto* p = host->parameter (c.id);
        ASSERT_NE (p, nullptr) << c.id;
        const float normalised = p->getValueForText (c.text);
        // Checked first, because a NaN or infinite normalised value would make the displayed text
        // meaningless.
        ASSERT_TRUE (std::isfinite (normalised)) << c.id << " " << c.text;
        EXPECT_EQ (p->getText (normalised, 64), c.shown) << c.id << " " << c.text;
    }
}

TEST_F (Module, OffersTheFactoryPresetsAsPrograms)
{
    // The host must list the factory presets as programs in exactly this order; later tests rely
    // on index 13 being "Jukebox Crunch" and index 14 being "Tube Crunch".
    const char* names[] = { "Default", "Smoky Kick", "Crispy Snare", "Greasy Room", "Drum Bus Glue", "Fat Bottom",
                            "Grilled DI", "Sizzle Bass", "Sub Safe", "Warm Mic", "Lo-Fi Phone", "Radio Shout",
                            "Breathy Air", "Jukebox Crunch", "Tube Crunch", "Rhodes Warmer", "Fuzzy Organ",
                            "Tape Sheen", "Bus Warmth", "Just a Pinch", "Master Glue", "Deep Fried", "Burnt Toast",
                            "Grease Fire", "Broken Jukebox" };
    ASSERT_EQ (plugin().getNumPrograms(), 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ (plugin().getProgramName (i), names[i]);
    EXPECT_EQ (plugin().getCurrentProgram(), 0);
}

TEST_F (Module, ReportsItsLatencyAndAlignsItsOutput)
{
    // The latency is read after prepareToPlay, at the same rate and block size the instance was
    // loaded with.
    plugin().prepareToPlay (48000.0, 512);
    EXPECT_EQ (plugin().getLatencySamples(), 113);
    ASSERT_EQ (host->setFromText ("mix", "0"), ""); // the dry signal alone, through the engine

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    // A single 0.5 sample at the start of both channels must come out unchanged exactly 113
    // samples later, the reported latency, with silence before it.
    buffer.setSample (0, 0, 0.5f);
    buffer.setSample (1, 0, 0.5f);
    juce::MidiBuffer midi;
    plugin().processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 113), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 113), 0.5f);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 113), 0.0f);
    plugin().releaseResources();
}

TEST_F (Module, StateIsTheTreeFollowedByJucesTail)
{
    const auto state = componentState();
    // More than 40 bytes leaves room for the 4-byte start, the 31-byte tail and some XML between
    // them: 4 + 31 = 35.
    ASSERT_GT (state.getSize(), 40u);
    const auto* bytes = static_cast<const char*> (state.getData());
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);

    // The tail is 16 zero bytes followed by the 15 characters of JUCEPrivateData, so it begins 16
    // + 15 = 31 bytes from the end.
    const size_t tailStart = state.getSize() - 31;
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ (bytes[tailStart + i], 0) << "tail byte " << i;
    EXPECT_EQ (std::memcmp (bytes + tailStart + 16, "JUCEPrivateData", 15), 0);

    // Only the bytes before the tail go to the XML reader, so the tail is never taken for part of
    // the tree.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes, (int) tailStart);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("STATE"));
    EXPECT_EQ (xml->getIntAttribute ("version"), 1);
}

TEST_F (Module, SelectingAProgramLoadsItsFactoryPreset)
{
    // Program 13 is "Jukebox Crunch" in the list checked above; the values below show that its
    // preset was loaded into the parameters.
    plugin().setCurrentProgram (13);
    EXPECT_EQ (plugin().getCurrentProgram(), 13);
    const std::pair<const char*, const char*> expected[] = { { "style", "Tube" }, { "drive", "7.0" }, { "punish", "2.0" },
                                                             { "lowcut", "90" }, { "highcut", "8000" }, { "mix", "100.0" } };
    for (auto [id, text] : expected)
        EXPECT_EQ (host->parameter (id)->getText (host->parameter (id)->getValue(), 64), text) << id;

    const auto xml = [this]
    {
        const auto state = componentState();
        return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize() - 31);
    }();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetKind"), "factory");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Jukebox Crunch");
}

TEST_F (Module, StateCarriesThePresetAndThePageStateThroughTheHost)
{
    juce::MemoryBlock hostState;
    plugin().getStateInformation (hostState);
    const auto component = componentState();
    auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize() - 31);
    ASSERT_NE (xml, nullptr);
    // The module's state is edited as XML: the recorded preset becomes the factory one at program
    // 14, a page state string is added, and drive is set to 6.
    xml->setAttribute ("presetKind", "factory");
    xml->setAttribute ("presetName", "Tube Crunch");
    xml->setAttribute ("ui", R"({"drawer":true,"size":1})");
    xml->getChildByAttribute ("id", "drive")->setAttribute ("value", 6.0);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);

    juce::String error;
    auto other = HostedPlugin::load (juce::File (BRINDLOW_BUNDLE), 48000.0, 512, error);
    ASSERT_NE (other, nullptr) << error;
    // The edited bytes replace the module's part of the saved host state, which then goes to a
    // second instance, as when a project is reopened.
    const auto state = testsupport::withComponentState (hostState, edited);
    other->instance().setStateInformation (state.getData(), (int) state.getSize());

    // The restore selects the recorded preset's program yet keeps the saved drive, so it did not
    // load the preset's values over the saved ones.
    EXPECT_EQ (other->instance().getCurrentProgram(), 14);
    EXPECT_EQ (other->parameter ("drive")->getText (other->parameter ("drive")->getValue(), 64), "6.0");

    juce::MemoryBlock again;
    other->instance().getStateInformation (again);
    // The host's own state is binary XML as well; its IComponent child holds the module's state as
    // base64 text, still carrying the 31-byte tail.
    auto outer = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    juce::MemoryBlock restored;
    restored.fromBase64Encoding (outer->getChildByName ("IComponent")->getAllSubText());
    const auto back = juce::AudioProcessor::getXmlFromBinary (restored.getData(), (int) restored.getSize() - 31);
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->getStringAttribute ("presetName"), "Tube Crunch");
    EXPECT_EQ (back->getStringAttribute ("ui"), R"({"drawer":true,"size":1})");
}

TEST_F (Module, StateSurvivesASaveAndReload)
{
    // setFromText returns an empty string on success, so each line also checks that its text,
    // lower-case "on" included, was accepted.
    ASSERT_EQ (host->setFromText ("drive", "6.5"), "");
    ASSERT_EQ (host->setFromText ("quality", "8x"), "");
    ASSERT_EQ (host->setFromText ("lowcut", "420"), "");
    ASSERT_EQ (host->setFromText ("thump", "on"), "");
    ASSERT_EQ (host->setFromText ("bypass", "on"), "");

    juce::MemoryBlock saved;
    plugin().getStateInformation (saved);

    juce::String error;
    auto other = HostedPlugin::load (juce::File (BRINDLOW_BUNDLE), 48000.0, 512, error);
    ASSERT_NE (other, nullptr) << error;
    other->instance().setStateInformation (saved.getData(), (int) saved.getSize());

    for (const auto& row : parameterTable)
    {
        auto* before = host->parameter (row.id);
        auto* after = other->parameter (row.id);
        EXPECT_EQ (after->getText (after->getValue(), 64), before->getText (before->getValue(), 64)) << row.id;
    }
    // Also checked against a literal, so the comparison above cannot pass merely because both
    // instances sit on the default 4x.
    EXPECT_EQ (other->parameter ("quality")->getText (other->parameter ("quality")->getValue(), 64), "8x");
}
} // namespace
