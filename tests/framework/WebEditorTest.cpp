// The editor window without a live page: window sizing against the page's stage, the window it
// keeps in the state, when it creates its web view, the "levels" payload, and where the web view
// may navigate.
#include "framework/WebEditor.h"
#include "support/TempHome.h"
#include "support/TestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using testsupport::TestProcessor;

// Sets VELL_UI_URL (or removes it) for one scope.
class DevUrl
{
public:
    explicit DevUrl (const char* value)
    {
        if (value != nullptr)
            setenv ("VELL_UI_URL", value, 1);
        else
            unsetenv ("VELL_UI_URL");
    }
    ~DevUrl() { unsetenv ("VELL_UI_URL"); }
};

class WindowSize : public testing::Test
{
protected:
    WindowSize() { editor.startWebView(); }

    std::pair<int, int> size() const { return { editor.getWidth(), editor.getHeight() }; }

    testsupport::TempHome home;
    DevUrl noDevUrl { nullptr };
    TestProcessor fx;
    vell::WebEditor editor { fx };
};

TEST_F (WindowSize, OpensAt864By623HeldToTheStageAspect)
{
    EXPECT_EQ (size(), std::pair (864, 623));
    EXPECT_DOUBLE_EQ (editor.getAspect(), 1528.0 / 1101.0);
    auto* c = editor.getConstrainer();
    ASSERT_NE (c, nullptr);
    // The host holds the window to its own rounded ratio, at which its size comes back unchanged.
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 864.0 / 623.0);
    EXPECT_EQ (c->getMinimumWidth(), 648);
    EXPECT_EQ (c->getMinimumHeight(), 467);
    EXPECT_EQ (c->getMaximumWidth(), 1944);
    EXPECT_EQ (c->getMaximumHeight(), 1401);
    EXPECT_TRUE (editor.isResizable());
    EXPECT_EQ (editor.getBrowser()->getBounds(), editor.getLocalBounds());
}

TEST_F (WindowSize, PageWidthsGiveTheTableHeightsWithTheDrawerClosedAndOpen)
{
    struct Case { int width, closed, open; };
    const Case cases[] = { { 648, 467, 597 }, { 864, 623, 796 }, { 1080, 778, 994 }, { 1296, 934, 1193 } };
    for (const auto& c : cases)
    {
        editor.setStageSize (1528, 1101);
        editor.setWindowWidth (c.width);
        EXPECT_EQ (size(), std::pair (c.width, c.closed)) << c.width;
        editor.setStageSize (1528, 1407);
        EXPECT_EQ (size(), std::pair (c.width, c.open)) << c.width;
        EXPECT_EQ (editor.getConstrainer()->getMinimumHeight(), 597);
        EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), 1790);
        EXPECT_EQ (editor.getBrowser()->getBounds(), editor.getLocalBounds());
    }
}

TEST_F (WindowSize, WidthsAreLimitedAtTheCurrentAspect)
{
    editor.setWindowWidth (100);
    EXPECT_EQ (size(), std::pair (648, 467));
    editor.setWindowWidth (5000);
    EXPECT_EQ (size(), std::pair (1944, 1401));
}

TEST_F (WindowSize, ClosingTheDrawerAtTheLargestWidthKeepsTheWidth)
{
    editor.setWindowWidth (1944);
    editor.setStageSize (1528, 1407);
    EXPECT_EQ (size(), std::pair (1944, 1790));
    editor.setStageSize (1528, 1101);
    EXPECT_EQ (size(), std::pair (1944, 1401));
}

TEST_F (WindowSize, StageHeightsBelowOneCountAsOne)
{
    for (double height : { 0.0, 0.5, -3.0, -std::numeric_limits<double>::infinity() })
    {
        editor.setStageSize (1528, 1101);
        editor.setStageSize (1528, height);
        EXPECT_DOUBLE_EQ (editor.getAspect(), 1528.0) << height;
        EXPECT_EQ (size(), std::pair (864, 1)) << height;
    }
}

TEST_F (WindowSize, StagesWithoutAPositiveFiniteSizeChangeNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> stages[] = { { 0, 1101 }, { -1528, 1101 }, { nan, 1101 }, { 1528, nan },
                                                 { inf, 1101 }, { 1528, inf }, { 0, 0 } };
    editor.setStageSize (1528, 1407);
    for (auto [w, h] : stages)
    {
        editor.setStageSize (w, h);
        EXPECT_EQ (size(), std::pair (864, 796)) << w << " x " << h;
        EXPECT_DOUBLE_EQ (editor.getAspect(), 1528.0 / 1407.0) << w << " x " << h;
    }
}

TEST_F (WindowSize, AHugeStageHeightKeepsTheWindowWithinSixteenTimesItsWidth)
{
    editor.setStageSize (1528, 1.0e300);
    EXPECT_EQ (size(), std::pair (864, 864 * 16));
    EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), 1944 * 16);
}

TEST_F (WindowSize, TheHostsRatioIsTheWindowsOwnAtEveryPageWidth)
{
    for (double stageHeight : { 1101.0, 1407.0 })
        for (int width : { 648, 864, 1080, 1296, 1944 })
        {
            editor.setStageSize (1528, stageHeight);
            editor.setWindowWidth (width);
            EXPECT_DOUBLE_EQ (editor.getConstrainer()->getFixedAspectRatio(), editor.getWidth() / (double) editor.getHeight())
                << width << " x " << stageHeight;
        }
}

//==============================================================================
// The window the page chose, kept in the processor's state for the next editor.

TEST (KeptWindow, TheNextEditorOpensAtTheStageAndWidthThePageChose)
{
    testsupport::TempHome home;
    TestProcessor fx;
    {
        vell::WebEditor editor (fx);
        editor.setStageSize (1528, 1407);
        editor.setWindowWidth (1080);
        editor.rememberWindow();
    }
    vell::WebEditor again (fx);
    EXPECT_EQ (std::pair (again.getWidth(), again.getHeight()), std::pair (1080, 994));
    EXPECT_DOUBLE_EQ (again.getAspect(), 1528.0 / 1407.0);
    EXPECT_EQ (again.getConstrainer()->getMinimumHeight(), 597);

    // A state saved with it brings it to another instance.
    juce::MemoryBlock saved;
    fx.getStateInformation (saved);
    TestProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    vell::WebEditor restored (other);
    EXPECT_EQ (std::pair (restored.getWidth(), restored.getHeight()), std::pair (1080, 994));
}

TEST (KeptWindow, WhatTheStateHoldsGoesThroughTheSameLimits)
{
    struct Case { const char* window; int width, height; };
    const Case cases[] = {
        { "", 864, 623 },
        { "not json", 864, 623 },
        { R"({"stage":[1528,1407]})", 864, 796 },
        { R"({"width":1296})", 1296, 934 },
        { R"({"stage":[1528],"width":1080})", 1080, 778 },
        { R"({"stage":[0,1407],"width":1080})", 1080, 778 },
        { R"({"stage":["1528","1407"],"width":"1080"})", 864, 623 },
        { R"({"stage":[1528,1407],"width":100000})", 1944, 1790 },
        { R"({"stage":[1528,1407],"width":-5})", 648, 597 },
        { R"({"stage":[1528,1407],"width":1e300})", 1944, 1790 },
    };
    for (const auto& c : cases)
    {
        testsupport::TempHome home;
        TestProcessor fx;
        fx.setStateProperty ("window", c.window);
        vell::WebEditor editor (fx);
        EXPECT_EQ (std::pair (editor.getWidth(), editor.getHeight()), std::pair (c.width, c.height)) << c.window;
    }
}

TEST (KeptWindow, OnlyThePagesChoicesAreKept)
{
    // Opening an editor, or the host resizing it, changes nothing in the state.
    testsupport::TempHome home;
    TestProcessor fx;
    vell::WebEditor editor (fx);
    editor.setSize (1000, 720);
    EXPECT_TRUE (fx.getStateProperty ("window").isVoid());
}

//==============================================================================
TEST (WebViewStart, TheConstructorLeavesTheWebViewToALaterMessage)
{
    // The host's call that opens the editor does not wait for the web view's process.
    testsupport::TempHome home;
    TestProcessor fx;
    vell::WebEditor editor (fx);
    EXPECT_EQ (editor.getBrowser(), nullptr);
    editor.startWebView();
    auto* browser = editor.getBrowser();
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getBounds(), editor.getLocalBounds());
    EXPECT_FALSE (browser->isPageRevealed());
    editor.startWebView();
    EXPECT_EQ (editor.getBrowser(), browser);
}

//==============================================================================
class Levels : public testing::Test
{
protected:
    Levels() { editor.startWebView(); }

    testsupport::TempHome home;
    TestProcessor fx;
    vell::WebEditor editor { fx };
};

TEST_F (Levels, RunAbout30TimesASecond)
{
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 33);
}

TEST_F (Levels, FirstEventOfAFreshInstance)
{
    const auto levels = editor.takeLevels();
    auto* o = levels.getDynamicObject();
    ASSERT_NE (o, nullptr);
    const auto& p = o->getProperties();
    ASSERT_EQ (p.size(), 5);
    const char* order[] = { "in", "out", "canUndo", "canRedo", "preset" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (p.getName (i).toString(), order[i]);
    EXPECT_TRUE (p["in"].isDouble());
    EXPECT_EQ (static_cast<double> (p["in"]), 0.0);
    EXPECT_EQ (static_cast<double> (p["out"]), 0.0);
    EXPECT_FALSE (static_cast<bool> (p["canUndo"]));
    EXPECT_FALSE (static_cast<bool> (p["canRedo"]));
    EXPECT_EQ (static_cast<int> (p["preset"]), fx.presetSerial.load());
}

TEST_F (Levels, PeaksAreTakenOnceAndUndoAndPresetFollowTheProcessor)
{
    fx.inputPeak = 0.25f;
    fx.outputPeak = 1.5f;
    ASSERT_TRUE (fx.loadPreset ("factory", "Warm Mic"));
    auto levels = editor.takeLevels();
    EXPECT_EQ (static_cast<double> (levels["in"]), 0.25);
    EXPECT_EQ (static_cast<double> (levels["out"]), 1.5);
    EXPECT_TRUE (static_cast<bool> (levels["canUndo"]));
    EXPECT_EQ (static_cast<int> (levels["preset"]), fx.presetSerial.load());
    EXPECT_EQ (fx.inputPeak.load(), 0.0f);
    EXPECT_EQ (fx.outputPeak.load(), 0.0f);

    fx.undoRedo (false);
    levels = editor.takeLevels();
    EXPECT_EQ (static_cast<double> (levels["in"]), 0.0);
    EXPECT_TRUE (static_cast<bool> (levels["canRedo"]));
    EXPECT_EQ (static_cast<int> (levels["preset"]), fx.presetSerial.load());
}

TEST_F (Levels, AHiddenEditorStillClearsThePeaks)
{
    editor.getBrowser()->setVisible (false);
    fx.inputPeak = 0.5f;
    fx.outputPeak = 0.5f;
    editor.timerCallback();
    EXPECT_EQ (fx.inputPeak.load(), 0.0f);
    EXPECT_EQ (fx.outputPeak.load(), 0.0f);
}

TEST (LevelFields, AProductsFieldsFollowTheFrameworksOwn)
{
    struct Metered : TestProcessor
    {
        void addLevelFields (juce::DynamicObject& levels) override { levels.setProperty ("gr", -3.5); }
    };
    testsupport::TempHome home;
    Metered fx;
    vell::WebEditor editor (fx);
    // The var owns the object: it must outlive the reference to its properties.
    const auto levels = editor.takeLevels();
    const auto& p = levels.getDynamicObject()->getProperties();
    ASSERT_EQ (p.size(), 6);
    EXPECT_EQ (p.getName (5).toString(), "gr");
    EXPECT_EQ (static_cast<double> (p["gr"]), -3.5);
}

//==============================================================================
TEST (Navigation, AddressesUnderABaseShareItsSchemeHostAndPathSegments)
{
    struct Case { const char* url; const char* base; bool under; };
    const Case cases[] = {
        { "juce://juce.backend/", "juce://juce.backend/", true },
        { "juce://juce.backend/index.html?align", "juce://juce.backend/", true },
        { "juce://juce.backend.evil/", "juce://juce.backend/", false },
        { "JUCE://juce.backend/", "juce://juce.backend/", false },
        { "http://127.0.0.1:5173", "http://127.0.0.1:5173", true },
        { "http://127.0.0.1:5173/", "http://127.0.0.1:5173", true },
        { "http://127.0.0.1:5173/ui/index.html?align#top", "http://127.0.0.1:5173", true },
        { "http://127.0.0.1:5173?x", "http://127.0.0.1:5173", true },
        { "http://127.0.0.1:5173.evil/", "http://127.0.0.1:5173", false },
        { "http://127.0.0.1:51730/", "http://127.0.0.1:5173", false },
        { "http://127.0.0.1:5173@evil.example/", "http://127.0.0.1:5173", false },
        { "http://127.0.0.1:5173\\@evil.example/", "http://127.0.0.1:5173", false },
        { "http://127.0.0.1.evil/", "http://127.0.0.1", false },
        { "https://127.0.0.1:5173/", "http://127.0.0.1:5173", false },
        { "http://LOCALHOST:5173/", "http://localhost:5173/", false },
        { "http://localhost:5173/ui", "http://localhost:5173/ui", true },
        { "http://localhost:5173/ui/main.js", "http://localhost:5173/ui", true },
        { "http://localhost:5173/ui?align", "http://localhost:5173/ui", true },
        { "http://localhost:5173/ui-old/main.js", "http://localhost:5173/ui", false },
        { "http://localhost:5173/page?x=1", "http://localhost:5173/page?x=", true },
        { "about:blank", "http://localhost:5173", false },
        { "", "http://localhost:5173", false },
        // A base without a host admits nothing.
        { "http://anything/", "http://", false },
        { "localhost:5173/x", "localhost:5173", false },
        { "file:///etc/passwd", "file://", false },
        // A local page folder for development: same-prefix files only.
        { "file:///tmp/ui/index.html", "file:///tmp/ui/index.html", true },
        { "file:///tmp/ui/index.html?align", "file:///tmp/ui/index.html", true },
        { "file:///tmp/ui/index.html.evil", "file:///tmp/ui/index.html", false },
        { "file:///tmp/ui/main.html", "file:///tmp/ui", true },
        { "file:///tmp/ui-other/x.html", "file:///tmp/ui", false },
        { "file:///etc/passwd", "file:///tmp/ui", false },
        { "file://evil/tmp/ui/x", "file:///tmp/ui", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vell::WebEditor::isUnderAddress (c.url, c.base), c.under) << c.url << " under " << c.base;
}

TEST (Navigation, OnlyTheResourceRootAndTheDevelopmentAddressAreAllowed)
{
    testsupport::TempHome home;
    TestProcessor fx;
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();

    struct Setting { const char* devUrl; std::vector<std::pair<juce::String, bool>> urls; };
    const Setting settings[] = {
        { nullptr, { { root, true }, { root + "vell/vell.js?x", true }, { "http://127.0.0.1:5173/", false } } },
        { "", { { root, true }, { "http://127.0.0.1:5173/", false }, { "", false } } },
        { "http://127.0.0.1:5173/", { { root + "index.html", true }, { "http://127.0.0.1:5173/", true },
                                      { "http://127.0.0.1:5173/index.html?align", true },
                                      { "http://127.0.0.1:5173", false }, { "http://127.0.0.1:8080/", false },
                                      { "http://127.0.0.1:5173.evil/", false }, { "https://example.com/", false } } },
    };
    for (const auto& s : settings)
    {
        DevUrl dev (s.devUrl);
        vell::WebEditor editor (fx);
        editor.startWebView();
        EXPECT_EQ (editor.getBrowser()->devUrl, juce::String (s.devUrl == nullptr ? "" : s.devUrl));
        for (const auto& [url, allowed] : s.urls)
            EXPECT_EQ (editor.getBrowser()->pageAboutToLoad (url), allowed)
                << url << " with VELL_UI_URL " << (s.devUrl == nullptr ? "unset" : s.devUrl);
    }
}
} // namespace
