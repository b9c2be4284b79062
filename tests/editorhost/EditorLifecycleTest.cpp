// The built module's editor opened and closed through JUCE's VST3 hosting classes, the way a
// musician does in a DAW: quickly, many times, and with a web view whose process cannot start.
#include "support/MessageLoop.h"
#include "tools/host/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
using brindlow::host::HostedPlugin;
using testsupport::onMessageThread;

class EditorLifecycle : public testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        host = onMessageThread ([&error] { return HostedPlugin::load (juce::File (BRINDLOW_BUNDLE), 48000.0, 512, error).release(); });
        ASSERT_NE (host, nullptr) << error;
    }

    void TearDown() override
    {
        onMessageThread ([this] { window = nullptr; delete host; host = nullptr; return true; });
    }

    // The host's window around the plug-in's editor, shown on the desktop.
    bool open()
    {
        return onMessageThread ([this]
        {
            auto* editor = host->instance().createEditorIfNeeded();
            if (editor == nullptr)
                return false;
            window = std::make_unique<juce::DocumentWindow> ("Brindlow", juce::Colours::black, juce::DocumentWindow::closeButton);
            window->setUsingNativeTitleBar (true);
            window->setContentOwned (editor, true);
            window->setVisible (true);
            return true;
        });
    }

    void close() { onMessageThread ([this] { window = nullptr; return true; }); }

    static void runLoopFor (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

    HostedPlugin* host = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;
};

TEST_F (EditorLifecycle, OpensAndClosesQuicklyManyTimes)
{
    const int rounds = std::getenv ("ROUNDS") ? std::atoi (std::getenv ("ROUNDS")) : 3;
    for (int round = 0; round < rounds; ++round)
        for (int ms : { 0, 1, 10, 100 })
        {
            ASSERT_TRUE (open());
            runLoopFor (ms);
            close();
        }
}

TEST_F (EditorLifecycle, OpensAndClosesInOneMessage)
{
    for (int i = 0; i < 3; ++i)
        onMessageThread ([this]
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (host->instance().createEditorIfNeeded());
            editor->addToDesktop (0);
            editor->setVisible (true);
            return true;
        });
}

TEST_F (EditorLifecycle, SurvivesAWebViewProcessThatCannotStart)
{
    // GTK reads GDK_BACKEND, JUCE's own windows do not: only the web view's process fails.
    setenv ("GDK_BACKEND", "none-such", 1);
    ASSERT_TRUE (open());
    unsetenv ("GDK_BACKEND");
    runLoopFor (200);
    onMessageThread ([this] { host->setFromText ("drive", "6"); return true; });
    runLoopFor (200);
    close();
    runLoopFor (100);
}
} // namespace
