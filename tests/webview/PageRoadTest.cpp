// The editor in JUCE's real web view (WebKitGTK under a virtual display): the compiled-in test
// page calls native functions and gets their answers, moves a parameter through its relay, sees
// the plug-in's changes and the "levels" events, and may navigate only where the editor allows.
#include "framework/WebEditor.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/TestProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace
{
using testsupport::onMessageThread;
using testsupport::TestProcessor;

// Generous: a loaded two-core machine may take many seconds to start a web view.
constexpr auto patience = std::chrono::seconds (90);


class PageRoad : public testing::Test
{
protected:
    void SetUp() override
    {
        onMessageThread ([this]
        {
            fx = std::make_unique<TestProcessor>();
            editor.reset (static_cast<vell::WebEditor*> (fx->createEditor()));
            editor->addToDesktop (0);
            editor->setVisible (true);
            return true;
        });
    }

    void TearDown() override
    {
        // JUCE's X11 embedding answers a window's configure event with an asynchronous call on
        // its own address; let the ones that closing the window causes run before it goes.
        onMessageThread ([this] { editor->removeFromDesktop(); return true; });
        for (int i = 0; i < 3; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            onMessageThread ([] { return true; });
        }
        onMessageThread ([this]
        {
            editor = nullptr;
            fx = nullptr;
            return true;
        });
    }

    // The page's latest report (its page state), read on the message thread.
    juce::var report()
    {
        return onMessageThread ([this] { return juce::JSON::parse (fx->getStateProperty ("ui").toString()); });
    }

    // Waits until the condition holds on the message thread; no fixed sleep decides anything.
    bool eventually (std::function<bool()> condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (onMessageThread (condition))
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return false;
    }

    bool reportHolds (std::function<bool (const juce::var&)> condition)
    {
        return eventually ([this, condition] { return condition (juce::JSON::parse (fx->getStateProperty ("ui").toString())); });
    }

    testsupport::TempHome home;
    std::unique_ptr<TestProcessor> fx;
    std::unique_ptr<vell::WebEditor> editor;
};

TEST_F (PageRoad, PageTalksToTheProcessorThroughFunctionsRelaysAndLevels)
{
    // The web view's window comes into place once the page has drawn a frame.
    ASSERT_TRUE (eventually ([this] { return editor->getBrowser() != nullptr && editor->getBrowser()->isPageRevealed(); }))
        << "the page was never shown";

    // Native functions answer: "defaults" with the normalised defaults, "presets" with the list.
    ASSERT_TRUE (reportHolds ([] (const juce::var& r) { return r["defaults"].isObject() && r["presets"].isObject(); }))
        << juce::JSON::toString (report());
    const auto r = report();
    // JUCE's JSON carries 15 decimals.
    EXPECT_NEAR (static_cast<double> (r["defaults"]["drive"]), fx->parameter ("drive").getDefaultValue(), 1.0e-12);
    EXPECT_EQ (static_cast<double> (r["defaults"]["quality"]), 0.5);
    EXPECT_EQ (static_cast<int> (r["presets"]["factory"]), 25);
    EXPECT_EQ (r["presets"]["first"].toString(), "Default");
    EXPECT_EQ (r["presets"]["version"].toString(), "0.1.0");

    // The page's gesture reaches the parameter through its relay and becomes an undo step.
    auto& drive = fx->parameter ("drive");
    ASSERT_TRUE (eventually ([&] { return std::abs (drive.getValue() - 0.75f) < 1.0e-4f; })) << drive.getValue();
    ASSERT_TRUE (eventually ([&] { juce::ignoreUnused (fx->valueTreeState.copyState()); return fx->undoManager.canUndo(); }));

    // Changes on the plug-in's side reach the page.
    onMessageThread ([&] { fx->set ("thump", 1.0f); fx->set ("style", fx->parameter ("style").convertTo0to1 (3.0f)); return true; });
    ASSERT_TRUE (reportHolds ([] (const juce::var& r) { return r["thump"].isBool() && static_cast<bool> (r["thump"])
                                                               && static_cast<int> (r["style"]) == 3; }))
        << juce::JSON::toString (report());

    // "levels" arrive with the peaks since the previous tick, undo availability and the preset serial.
    fx->inputPeak = 0.5f;
    ASSERT_TRUE (reportHolds ([] (const juce::var& r) { return static_cast<double> (r["peakSeen"]) == 0.5; }))
        << juce::JSON::toString (report());
    ASSERT_TRUE (reportHolds ([this] (const juce::var& r) {
        return static_cast<bool> (r["lastLevels"]["canUndo"]) && static_cast<int> (r["lastLevels"]["preset"]) == fx->presetSerial.load();
    })) << juce::JSON::toString (report());
}

TEST_F (PageRoad, NavigationStaysUnderTheResourceRoot)
{
    // The first page tries an address on another host of the provider's own scheme (it would load
    // at once if allowed), later one under the root; only the second may load.
    ASSERT_TRUE (reportHolds ([] (const juce::var& r) { return static_cast<int> (r["loads"]) >= 2; }))
        << juce::JSON::toString (report());
    const auto r = report();
    EXPECT_EQ (static_cast<int> (r["loads"]), 2);
    EXPECT_EQ (r["url"].toString(), juce::WebBrowserComponent::getResourceProviderRoot() + "index.html?again");
}
} // namespace
