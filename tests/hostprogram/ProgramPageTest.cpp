// The host's program parameter of the built module while its editor's page loads presets: the
// editor opened through JUCE's VST3 hosting classes on a page that calls the native functions as
// the top rail does, under a virtual display with a live message loop.
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "tools/host/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>

namespace
{
using brindlow::host::HostedPlugin;
using testsupport::onMessageThread;
using testsupport::eventually;

// Generous: a loaded two-core machine may take many seconds to start a web view.
constexpr auto patience = std::chrono::seconds (90);

class ProgramWhilePageLoads : public testing::Test
{
protected:
    void SetUp() override
    {
        // A user preset of its own, with a drive no factory preset has.
        const auto folder = home.presets();
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.getChildFile ("Mine.json").replaceWithText (R"({"plugin":"Brindlow","version":1,"values":{"drive":9.5}})"));

        juce::String error;
        plugin.reset (onMessageThread ([&error] { return HostedPlugin::load (juce::File (BRINDLOW_BUNDLE), 48000.0, 512, error).release(); }));
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override
    {
        onMessageThread ([this] { window = nullptr; plugin = nullptr; return true; });
    }

    // Opens the editor on the test page, which loads the given presets in turn; returns the
    // kind:name of what each load made current, once the page is through.
    juce::StringArray pageLoads (std::initializer_list<const char*> presets)
    {
        const int run = ++runs;
        auto url = juce::URL (juce::File (BRINDLOW_TEST_PAGE)).withParameter ("run", juce::String (run));
        for (const auto* preset : presets)
            url = url.withParameter ("load", preset);
        const bool opened = onMessageThread ([this, address = url.toString (true)]
        {
            setenv ("VELL_UI_URL", address.toRawUTF8(), 1);
            auto* editor = plugin->instance().createEditorAndMakeActive();
            unsetenv ("VELL_UI_URL");
            if (editor == nullptr)
                return false;
            window = std::make_unique<juce::DocumentWindow> ("Brindlow", juce::Colours::black, juce::DocumentWindow::closeButton);
            window->setContentOwned (editor, true);
            window->setVisible (true);
            return true;
        });
        EXPECT_TRUE (opened);

        juce::var report;
        const bool finished = eventually ([&]
        {
            report = juce::JSON::parse (moduleState()->getStringAttribute ("ui"));
            return static_cast<int> (report["run"]) == run && static_cast<bool> (report["finished"]);
        }, patience);
        EXPECT_TRUE (finished) << "the page did not get through its loads: " << juce::JSON::toString (report, true);
        juce::StringArray loads;
        if (auto* list = report["loaded"].getArray())
            for (const auto& item : *list)
                loads.add (item.toString());
        return loads;
    }

    // The module's own state inside the host's, read on the message thread.
    std::unique_ptr<juce::XmlElement> moduleState()
    {
        return std::unique_ptr<juce::XmlElement> (onMessageThread ([this]
        {
            juce::MemoryBlock hostState;
            plugin->instance().getStateInformation (hostState);
            const auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
            juce::MemoryBlock component;
            if (auto* element = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr)
                component.fromBase64Encoding (element->getAllSubText());
            auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize() - 31);
            return xml != nullptr ? xml.release() : new juce::XmlElement ("none");
        }));
    }

    // What the host shows: its program, and its program parameter's text.
    std::pair<int, juce::String> hostProgram()
    {
        return onMessageThread ([this]
        {
            auto& instance = plugin->instance();
            auto* program = instance.getParameters().getLast();
            return std::make_pair (instance.getCurrentProgram(), program->getText (program->getValue(), 64));
        });
    }

    juce::String drive()
    {
        return onMessageThread ([this] { auto* p = plugin->parameter ("drive"); return p->getText (p->getValue(), 64); });
    }

    testsupport::TempHome home;
    std::unique_ptr<HostedPlugin> plugin;
    std::unique_ptr<juce::DocumentWindow> window;
    int runs = 0;
};

TEST_F (ProgramWhilePageLoads, TheHostsProgramFollowsTheFactoryPresetsThePageLoads)
{
    struct Case { std::initializer_list<const char*> loads; int program; const char* name; };
    const Case cases[] = {
        { { "factory:Greasy Room" }, 3, "Greasy Room" },
        { { "factory:Greasy Room", "factory:Default" }, 0, "Default" },  // the menu's "Reset to Default"
    };
    for (const auto& c : cases)
    {
        const auto loads = pageLoads (c.loads);
        ASSERT_EQ (loads.size(), (int) c.loads.size());
        EXPECT_EQ (loads[loads.size() - 1], juce::String ("factory:") + c.name);
        EXPECT_EQ (hostProgram(), std::make_pair (c.program, juce::String (c.name)));
        onMessageThread ([this] { window = nullptr; return true; });
    }
}

TEST_F (ProgramWhilePageLoads, AfterAUserPresetTheProgramTheHostStillShowsLoadsWhenChosen)
{
    EXPECT_EQ (pageLoads ({ "factory:Greasy Room", "user:Mine" }), juce::StringArray ({ "factory:Greasy Room", "user:Mine" }));
    EXPECT_EQ (drive(), "9.5");
    EXPECT_EQ (hostProgram(), std::make_pair (3, juce::String ("Greasy Room"))) << "a user preset is no program";

    onMessageThread ([this] { plugin->instance().setCurrentProgram (3); return true; });
    EXPECT_EQ (drive(), "6.0");
    const auto state = moduleState();
    EXPECT_EQ (state->getStringAttribute ("presetKind"), "factory");
    EXPECT_EQ (state->getStringAttribute ("presetName"), "Greasy Room");
    EXPECT_EQ (hostProgram(), std::make_pair (3, juce::String ("Greasy Room")));
}
} // namespace
