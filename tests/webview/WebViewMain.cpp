// Test main for the editor in a real web view: the tests run on a thread of their own while the
// main thread runs JUCE's message loop, as a host's UI thread would.
#include "WebViewMain.h"
#include "framework/WebEditor.h"
#include "support/ChildProcesses.h"
#include "support/MessageLoop.h"
#include "support/TestProcessor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cstring>

// JUCE's web-view process on Linux; the executable itself serves as that process.
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace
{
// Closes an editor as JUCE shuts down, so that its web view is still waiting to be destroyed; the
// exit code says whether the web view's process outlived JUCE.
int closeEditorAtShutdown()
{
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        auto fx = std::make_unique<testsupport::TestProcessor>();
        std::unique_ptr<vell::WebEditor> editor (static_cast<vell::WebEditor*> (fx->createEditor()));
        editor->addToDesktop (0);
        editor->setVisible (true);
        juce::Timer::callAfterDelay (500, [&]
        {
            // Told to quit first, JUCE takes no more messages: the web view cannot go on a later one.
            juce::MessageManager::getInstance()->stopDispatchLoop();
            editor = nullptr;
            fx = nullptr;
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return testsupport::webViewProcesses() == 0 ? 0 : webViewOutlivedJuce;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);
    if (argc >= 2 && std::strcmp (argv[1], closeEditorAtShutdownFlag) == 0)
        return closeEditorAtShutdown();

    // The web view talks to its process through pipes: a failure there must fail a test, not
    // end the program.
    std::signal (SIGPIPE, SIG_IGN);

    juce::ScopedJuceInitialiser_GUI juce;

    // A test executable cannot be loaded by JUCE's embedded helper the way a plug-in module is;
    // marked as an application, JUCE starts this executable itself as the web-view process.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    return testsupport::runTestsBesideMessageLoop (argc, argv);
}
