// The built module's editor opened and closed through JUCE's VST3 hosting classes, the way a
// musician does in a DAW: quickly, many times, before it is shown, while the plug-in goes, and with
// a web view whose process cannot start. Every web view runs in a process of its own, started by
// this one: none may be left once its editor has closed.
#include "ScreenImage.h"
#include "support/ChildProcesses.h"
#include "support/MessageLoop.h"
#include "tools/host/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace
{
using brindlow::host::HostedPlugin;
using testsupport::childProcesses;
using testsupport::onMessageThread;

// Generous: a loaded two-core machine may take seconds to start or end a web view.
constexpr auto patience = std::chrono::seconds (30);

// Open-and-close rounds of the quick test; EDITOR_ROUNDS asks for more when hunting a rare fault.
int quickRounds()
{
    const auto* text = std::getenv ("EDITOR_ROUNDS");
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : 1;
}

bool eventually (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return false;
}

// The message loop runs on the main thread while the test thread waits.
void runLoopFor (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

// A loaded plug-in and the host's window around its editor.
struct Hosted
{
    std::unique_ptr<HostedPlugin> plugin;
    std::unique_ptr<juce::DocumentWindow> window;

    // On the message thread: the editor in a window on the desktop.
    bool open()
    {
        auto* editor = plugin->instance().createEditorAndMakeActive();
        if (editor == nullptr)
            return false;
        window = std::make_unique<juce::DocumentWindow> ("Brindlow", juce::Colours::black, juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar (true);
        window->setContentOwned (editor, true);
        window->setVisible (true);
        return true;
    }
};

class EditorLifecycle : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (load (host));
        ASSERT_EQ (childProcesses(), 0);
    }

    void TearDown() override
    {
        onMessageThread ([this] { host.window = nullptr; host.plugin = nullptr; return true; });
        EXPECT_TRUE (eventually ([] { return childProcesses() == 0; })) << childProcesses() << " web view processes left";
    }

    static bool load (Hosted& hosted)
    {
        juce::String error;
        hosted.plugin.reset (onMessageThread ([&error]
        {
            return HostedPlugin::load (juce::File (BRINDLOW_BUNDLE), 48000.0, 512, error).release();
        }));
        EXPECT_NE (hosted.plugin, nullptr) << error;
        return hosted.plugin != nullptr;
    }

    bool open() { return onMessageThread ([this] { return host.open(); }); }
    void close() { onMessageThread ([this] { host.window = nullptr; return true; }); }

    Hosted host;
};

TEST_F (EditorLifecycle, OpensAndClosesQuicklyManyTimes)
{
    // A web view still starting, one just started, one drawing its page, one showing it.
    const int rounds = quickRounds();
    for (int round = 0; round < rounds; ++round)
        for (int ms : { 0, 1, 10, 100 })
        {
            ASSERT_TRUE (open());
            runLoopFor (ms);
            close();
        }
    EXPECT_TRUE (eventually ([] { return childProcesses() == 0; })) << childProcesses() << " web view processes left";
}

TEST_F (EditorLifecycle, ClosesBeforeItIsShown)
{
    // Never put on the desktop, and put in a window that is never made visible.
    onMessageThread ([this]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (host.plugin->instance().createEditorAndMakeActive());
        return editor != nullptr;
    });
    onMessageThread ([this]
    {
        juce::DocumentWindow window ("Brindlow", juce::Colours::black, juce::DocumentWindow::closeButton);
        window.setContentOwned (host.plugin->instance().createEditorAndMakeActive(), true);
        return true;
    });
    runLoopFor (100);
}

TEST_F (EditorLifecycle, OpensAndClosesInOneMessage)
{
    for (int i = 0; i < 3; ++i)
        onMessageThread ([this]
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (host.plugin->instance().createEditorAndMakeActive());
            editor->addToDesktop (0);
            editor->setVisible (true);
            return true;
        });
    runLoopFor (100);
}

TEST_F (EditorLifecycle, PluginGoesWhileItsClosedEditorsWebViewWaits)
{
    // A second instance keeps the module's JUCE running: the closed editor's web view goes on a
    // later message, after the plug-in it belonged to.
    Hosted other;
    ASSERT_TRUE (load (other));
    ASSERT_TRUE (onMessageThread ([&other] { return other.open(); }));
    runLoopFor (100);
    onMessageThread ([&other] { other.window = nullptr; other.plugin = nullptr; return true; });
    EXPECT_TRUE (eventually ([] { return childProcesses() == 0; })) << childProcesses() << " web view processes left";

    // The instance left behind still opens its editor.
    ASSERT_TRUE (open());
    runLoopFor (100);
    close();
}

TEST_F (EditorLifecycle, LastPluginGoesWhileItsClosedEditorsWebViewWaits)
{
    // The module's JUCE shuts down with the last instance, right after its editor closed; then a
    // new instance starts it again. (With no editor open, the module's own message thread runs its
    // messages, so the closed editor's web view has mostly gone by then; the web-view test closes
    // one as JUCE shuts down.)
    ASSERT_TRUE (open());
    runLoopFor (100);
    onMessageThread ([this] { host.window = nullptr; host.plugin = nullptr; return true; });
    EXPECT_TRUE (eventually ([] { return childProcesses() == 0; })) << childProcesses() << " web view processes left";

    ASSERT_TRUE (load (host));
    ASSERT_TRUE (open());
    runLoopFor (100);
    close();
}

TEST_F (EditorLifecycle, ShowsANoticeWhenItsWebViewProcessCannotStart)
{
    // GTK reads GDK_BACKEND, JUCE's own windows do not: only the web view's process fails. Set on
    // the message thread, where the process is started.
    ASSERT_TRUE (onMessageThread ([this]
    {
        setenv ("GDK_BACKEND", "none-such", 1);
        const bool opened = host.open();
        unsetenv ("GDK_BACKEND");
        return opened;
    }));

    // The notice: grey text on a dark ground (the page, had it loaded, would hide both).
    const auto showsNotice = [this]
    {
        return onMessageThread ([this]
        {
            const auto image = testsupport::screenImage (*host.window->getContentComponent());
            if (! image.isValid())
                return false;
            const auto ground = juce::Colour (0xff1c1c1e);
            const auto corner = image.getPixelAt (4, 4);
            bool text = false;
            for (int x = 0; x < image.getWidth() && ! text; ++x)
                text = image.getPixelAt (x, image.getHeight() / 2).getBrightness() > 0.6f;
            return corner.getRed() == ground.getRed() && corner.getGreen() == ground.getGreen()
                   && corner.getBlue() == ground.getBlue() && text;
        });
    };
    EXPECT_TRUE (eventually (showsNotice));

    // A parameter change and the level events that follow write nothing to the missing process:
    // with SIGPIPE's default action, a write would end this program.
    EXPECT_TRUE (onMessageThread ([this] { return host.plugin->setFromText ("drive", "6").isEmpty(); }));
    runLoopFor (200);
    close();
}
} // namespace
