// An editor closed while JUCE shuts down: its web view, which would have been destroyed on a later
// message, goes with JUCE, in a program of its own (this one, started with a flag).
#include "WebViewMain.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
TEST (EditorAtShutdown, ClosedEditorsWebViewGoesWithJuce)
{
    testsupport::TempHome home;
    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray {
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), closeEditorAtShutdownFlag }));
    // Generous: a loaded two-core machine may take many seconds to start a web view.
    ASSERT_TRUE (program.waitForProcessToFinish (90000));
    ASSERT_NE (program.getExitCode(), static_cast<juce::uint32> (webViewOutlivedJuce)) << "the web view's process was left running";
    // Only now is the output whole: a web view's process left running would hold it open.
    const auto output = program.readAllProcessOutput();
    EXPECT_EQ (program.getExitCode(), 0u) << output;
    EXPECT_FALSE (output.contains ("Leaked objects")) << output;
}
} // namespace
