// The host's programs of the built module, through JUCE's VST3 hosting classes: a project saved on
// a user preset, and the host's choices of programs afterwards.
#include "support/ComponentState.h"
#include "support/TempHome.h"
#include "tools/host/PluginHost.h"

#include <gtest/gtest.h>

namespace
{
using brindlow::host::HostedPlugin;

class HostProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        host = load();
        ASSERT_NE (host, nullptr);
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions returning
    // void; callers check the result again.
    static std::unique_ptr<HostedPlugin> load()
    {
        juce::String error;
        auto plugin = HostedPlugin::load (juce::File (BRINDLOW_BUNDLE), 48000.0, 512, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    static juce::String text (HostedPlugin& plugin, const char* id)
    {
        auto* p = plugin.parameter (id);
        return p->getText (p->getValue(), 64);
    }

    // The module's own state inside the host's, as XML (JUCE's tail of 31 bytes left off).
    static std::unique_ptr<juce::XmlElement> moduleState (HostedPlugin& plugin)
    {
        juce::MemoryBlock hostState;
        plugin.instance().getStateInformation (hostState);
        const auto component = testsupport::componentStateOf (hostState);
        return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize() - 31);
    }

    // A project whose plug-in was on the given preset with drive at 6.
    juce::MemoryBlock projectOn (const char* kind, const char* name)
    {
        // Built from the fixture's own instance, so the project can be loaded into any other
        // instance; it differs from that state only in presetKind, presetName and drive.
        juce::MemoryBlock hostState;
        host->instance().getStateInformation (hostState);
        auto xml = moduleState (*host);
        xml->setAttribute ("presetKind", kind);
        xml->setAttribute ("presetName", name);
        xml->getChildByAttribute ("id", "drive")->setAttribute ("value", 6.0);
        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);
        return testsupport::withComponentState (hostState, edited);
    }

    // Declared before host, so it is built before SetUp loads the instance and destroyed after
    // that instance.
    testsupport::TempHome home;
    std::unique_ptr<HostedPlugin> host;
};

// In each case a project on a user preset restores as program 0 with its own drive; choosing a
// program afterwards, even "Default", which already reads as current, must load that factory
// preset and record it as the current one.
TEST_F (HostProgram, AProjectOnAUserPresetRestoresItsSoundAndEveryProgramCanThenBeChosen)
{
    struct Case { const char* program; const char* drive; };
    const Case cases[] = { { "Default", "3.0" }, { "Jukebox Crunch", "7.0" } };
    for (const auto& c : cases)
    {
        auto other = load();
        ASSERT_NE (other, nullptr);
        // Made from the fixture's instance, not from other, so each case starts from the same
        // untouched state.
        const auto project = projectOn ("user", "Mine");
        other->instance().setStateInformation (project.getData(), (int) project.getSize());
        EXPECT_EQ (other->instance().getCurrentProgram(), 0);
        EXPECT_EQ (text (*other, "drive"), "6.0") << "the restore loaded a program over the project's sound";

        ASSERT_TRUE (other->selectProgram (c.program));
        EXPECT_EQ (text (*other, "drive"), c.drive) << c.program;
        const auto state = moduleState (*other);
        EXPECT_EQ (state->getStringAttribute ("presetKind"), "factory") << c.program;
        EXPECT_EQ (state->getStringAttribute ("presetName"), c.program);
    }
}

// Unlike the user-preset case, choosing the program of the preset the project was already on keeps
// the edited drive of 6.0, while choosing another program loads its values and moves the current
// program to 8.
TEST_F (HostProgram, ChoosingTheProgramOfTheCurrentPresetKeepsAnEditedSound)
{
    const auto project = projectOn ("factory", "Tube Crunch");
    host->instance().setStateInformation (project.getData(), (int) project.getSize());
    EXPECT_EQ (host->instance().getCurrentProgram(), 14);
    EXPECT_EQ (text (*host, "drive"), "6.0");

    ASSERT_TRUE (host->selectProgram ("Tube Crunch"));
    EXPECT_EQ (text (*host, "drive"), "6.0");
    ASSERT_TRUE (host->selectProgram ("Sub Safe"));
    EXPECT_EQ (text (*host, "drive"), "5.0");
    EXPECT_EQ (host->instance().getCurrentProgram(), 8);
}
} // namespace
