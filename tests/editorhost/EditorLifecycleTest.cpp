// The built module's editor opened and closed through JUCE's VST3 hosting classes, the way a
// musician does in a DAW: quickly, many times, before it is shown, while the plug-in goes, and with
// a web view whose process cannot start; what the window shows while it opens, the sizes it takes
// when it reopens, and what the opens leave in the home folder. Every web view runs in a process of
// its own, started by this one: none may be left once its editor has closed.
//
// Every wait is bounded, and all of them together stay within one budget for the program: a wait
// that runs out fails its test with a message, long before CTest would stop the program.
#include "ScreenImage.h"
#include "support/ChildProcesses.h"
#include "support/ComponentState.h"
#include "support/MessageLoop.h"
#include "tools/host/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace
{
using brindlow::host::HostedPlugin;
using testsupport::webViewProcesses;
using Clock = std::chrono::steady_clock;

// Generous: a loaded two-core machine may take many seconds to start or end a web view.
constexpr auto patience = std::chrono::seconds (60);

// All the waits of this program together; CTest's own limit for it is well above.
const auto programDeadline = Clock::now() + std::chrono::seconds (600);

Clock::duration waitLimit()
{
    return std::max (Clock::duration::zero(), std::min<Clock::duration> (patience, programDeadline - Clock::now()));
}

[[noreturn]] void giveUp (const char* what)
{
    // The message thread is stuck: nothing more can run, nor even close the editors, so the
    // program ends here, saying why.
    ADD_FAILURE() << what;
    std::fprintf (stderr, "editor lifecycle: %s; giving up\n", what);
    std::fflush (stderr);
    std::_Exit (1);
}

// Runs fn on the message thread and returns its result, within the wait limit.
template <typename Fn>
auto onMessageThread (Fn fn) -> decltype (fn())
{
    using Result = decltype (fn());
    auto answer = std::make_shared<std::promise<Result>>();
    auto result = answer->get_future();
    if (! juce::MessageManager::callAsync ([answer, fn = std::move (fn)]() mutable { answer->set_value (fn()); }))
        giveUp ("the message thread takes no more messages");
    if (result.wait_for (waitLimit()) != std::future_status::ready)
        giveUp ("the message thread did not answer in time");
    return result.get();
}

// Open-and-close rounds of the quick test; EDITOR_ROUNDS asks for more when hunting a rare fault.
int quickRounds()
{
    const auto* text = std::getenv ("EDITOR_ROUNDS");
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : 1;
}

bool eventually (const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + waitLimit();
    while (Clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return condition();
}

bool noWebViewLeft() { return eventually ([] { return webViewProcesses() == 0; }); }

// The message loop runs on the main thread while the test thread waits.
void runLoopFor (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

// HOME (and with it the page log and the web view's folders) in a fresh folder for one test, set
// on the message thread, where the web views' processes are started and take their environment.
class Home
{
public:
    Home()
    {
        onMessageThread ([this]
        {
            for (auto* name : { "HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
                saved.emplace_back (name, juce::SystemStats::getEnvironmentVariable (name, {}), std::getenv (name) != nullptr);
            folder = juce::File::createTempFile ("brindlow-editor-home");
            folder.createDirectory();
            setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
            unsetenv ("XDG_DATA_HOME");
            unsetenv ("XDG_CACHE_HOME");
            return true;
        });
    }

    ~Home()
    {
        onMessageThread ([this]
        {
            for (const auto& [name, value, set] : saved)
                set ? setenv (name.toRawUTF8(), value.toRawUTF8(), 1) : unsetenv (name.toRawUTF8());
            folder.deleteRecursively();
            return true;
        });
    }

    const juce::File& home() const { return folder; }

    // "ready" lines in the page log: the page writes one when it has started.
    int pageStarts() const
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (folder.getChildFile ("Library/Logs/Brindlow/ui.log").loadFileAsString()))
            n += line.fromFirstOccurrenceOf (" ", false, false).startsWith ("ready ") ? 1 : 0;
        return n;
    }

private:
    std::vector<std::tuple<juce::String, juce::String, bool>> saved;
    juce::File folder;
};

// Every size the editor takes, from the one it is created with.
struct SizeLog : juce::ComponentListener
{
    juce::StringArray sizes;
    void add (const juce::Component& c) { sizes.add (juce::String (c.getWidth()) + "x" + juce::String (c.getHeight())); }
    void componentMovedOrResized (juce::Component& c, bool, bool wasResized) override
    {
        if (wasResized)
            add (c);
    }
};

// A loaded plug-in and the host's window around its editor.
struct Hosted
{
    std::unique_ptr<HostedPlugin> plugin;
    std::unique_ptr<juce::DocumentWindow> window;

    // On the message thread: the editor in a window on the desktop; sizes, when given, logs the
    // sizes it takes from its creation on.
    bool open (SizeLog* sizes = nullptr)
    {
        auto* editor = plugin->instance().createEditorAndMakeActive();
        if (editor == nullptr)
            return false;
        if (sizes != nullptr)
        {
            sizes->add (*editor);
            editor->addComponentListener (sizes);
        }
        window = std::make_unique<juce::DocumentWindow> ("Brindlow", juce::Colours::black, juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar (true);
        window->setContentOwned (editor, true);
        window->setVisible (true);
        return true;
    }

    void close (SizeLog* sizes = nullptr)
    {
        if (sizes != nullptr && window != nullptr)
            if (auto* editor = window->getContentComponent())
                editor->removeComponentListener (sizes);
        window = nullptr;
    }
};

class EditorLifecycle : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (load (host));
        ASSERT_EQ (webViewProcesses(), 0);
    }

    void TearDown() override
    {
        onMessageThread ([this] { host.close(); host.plugin = nullptr; return true; });
        EXPECT_TRUE (noWebViewLeft()) << webViewProcesses() << " web view processes left";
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

    bool open (SizeLog* sizes = nullptr) { return onMessageThread ([this, sizes] { return host.open (sizes); }); }
    void close (SizeLog* sizes = nullptr) { onMessageThread ([this, sizes] { host.close (sizes); return true; }); }

    // Opens the editor and waits until its page has started (its "ready" line).
    bool openAndWaitForThePage (const Home& home, SizeLog* sizes = nullptr)
    {
        const int before = home.pageStarts();
        return open (sizes) && eventually ([&] { return home.pageStarts() > before; });
    }

    Hosted host;
};

TEST_F (EditorLifecycle, OpensAndClosesQuicklyManyTimes)
{
    // Closed before its web view starts, while it starts, while it draws its page, showing it.
    const int rounds = quickRounds();
    for (int round = 0; round < rounds; ++round)
        for (int ms : { 0, 1, 10, 100, 1000 })
        {
            ASSERT_TRUE (open());
            runLoopFor (ms);
            close();
        }
    EXPECT_TRUE (noWebViewLeft()) << webViewProcesses() << " web view processes left";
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
    ASSERT_TRUE (eventually ([] { return webViewProcesses() == 1; })) << "the web view did not start";
    onMessageThread ([&other] { other.close(); other.plugin = nullptr; return true; });
    EXPECT_TRUE (noWebViewLeft()) << webViewProcesses() << " web view processes left";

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
    ASSERT_TRUE (eventually ([] { return webViewProcesses() == 1; })) << "the web view did not start";
    onMessageThread ([this] { host.close(); host.plugin = nullptr; return true; });
    EXPECT_TRUE (noWebViewLeft()) << webViewProcesses() << " web view processes left";

    ASSERT_TRUE (load (host));
    ASSERT_TRUE (open());
    runLoopFor (100);
    close();
}

TEST_F (EditorLifecycle, ShowsANoticeWhenItsWebViewProcessCannotStart)
{
    // GTK reads GDK_BACKEND, JUCE's own windows do not: only the web view's process fails. Set on
    // the message thread, where the process is started (on the message after the editor opens), and
    // taken back once the notice shows.
    ASSERT_TRUE (onMessageThread ([this]
    {
        setenv ("GDK_BACKEND", "none-such", 1);
        return host.open();
    }));

    // The notice: grey text on the page's dark ground (the page, had it loaded, would hide both).
    const auto showsNotice = [this]
    {
        return onMessageThread ([this]
        {
            const auto image = testsupport::screenImage (*host.window->getContentComponent());
            if (! image.isValid())
                return false;
            const auto ground = juce::Colour (0xff1b1b1d);
            const auto corner = image.getPixelAt (4, 4);
            bool text = false;
            for (int x = 0; x < image.getWidth() && ! text; ++x)
                text = image.getPixelAt (x, image.getHeight() / 2).getBrightness() > 0.6f;
            return corner.getRed() == ground.getRed() && corner.getGreen() == ground.getGreen()
                   && corner.getBlue() == ground.getBlue() && text;
        });
    };
    const bool shown = eventually (showsNotice);
    onMessageThread ([] { unsetenv ("GDK_BACKEND"); return true; });
    EXPECT_TRUE (shown) << "no notice";

    // A parameter change and the level events that follow write nothing to the missing process:
    // with SIGPIPE's default action, a write would end this program.
    EXPECT_TRUE (onMessageThread ([this] { return host.plugin->setFromText ("drive", "6").isEmpty(); }));
    runLoopFor (200);
    close();
}

//==============================================================================
// What the window shows while it opens.

bool near (juce::Colour c, juce::uint32 rgb, int tolerance)
{
    const auto want = juce::Colour (0xff000000 | rgb);
    return std::abs (c.getRed() - want.getRed()) <= tolerance && std::abs (c.getGreen() - want.getGreen()) <= tolerance
           && std::abs (c.getBlue() - want.getBlue()) <= tolerance;
}

constexpr juce::uint32 backdrop = 0x1b1b1d, lightGrey = 0xf6f5f4, white = 0xffffff;

TEST_F (EditorLifecycle, FirstFramesShowTheBackdropThenThePageNeverTheLightGrey)
{
    Home home;
    ASSERT_TRUE (open());

    // Frames as the host shows them, until the page's art is there: nine points over the window
    // (clear of the resize corner) are the backdrop from the editor's first frame on (before it,
    // the host's own black window), and never the web view's light grey or its white.
    int frames = 0;
    juce::String seen;
    bool pageShown = false;
    const auto deadline = Clock::now() + waitLimit();
    while (! pageShown && Clock::now() < deadline)
    {
        const auto image = onMessageThread ([this] { return testsupport::screenImage (*host.window->getContentComponent()); });
        ASSERT_TRUE (image.isValid());
        if (frames == 0 && image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2) == juce::Colours::black)
            continue;
        int art = 0;
        for (int x = 0; x < image.getWidth(); x += 4)
            art += near (image.getPixelAt (x, image.getHeight() / 3), backdrop, 6) ? 0 : 1;
        pageShown = art > image.getWidth() / 16;
        for (int i = 0; i < 9; ++i)
        {
            const int x = 24 + (image.getWidth() - 48) * (i % 3) / 2, y = 24 + (image.getHeight() - 48) * (i / 3) / 2;
            const auto c = image.getPixelAt (x, y);
            EXPECT_FALSE (near (c, lightGrey, 3) || near (c, white, 0)) << "frame " << frames << " at " << x << ", " << y
                                                                         << " shows " << c.toDisplayString (false);
            if (frames == 0)
                EXPECT_TRUE (near (c, backdrop, 1)) << "the first frame at " << x << ", " << y << " shows " << c.toDisplayString (false);
        }
        ++frames;
    }
    EXPECT_TRUE (pageShown) << "the page did not show (" << frames << " frames)";
    close();
}

//==============================================================================
// Reopening: the window takes one size, the one the page last chose with the drawer it left.

// The host's state of the plug-in with the page state replaced, as a project made before the
// editor kept its window would hold it.
juce::MemoryBlock withPageState (juce::AudioPluginInstance& plugin, const juce::String& ui)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto component = testsupport::componentStateOf (hostState);
    auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize() - 31);
    xml->setAttribute ("ui", ui);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    return testsupport::withComponentState (hostState, edited);
}

TEST_F (EditorLifecycle, ReopensOnceAtTheSizeAndDrawerItWasLeftWith)
{
    Home home;
    const auto state = onMessageThread ([this] { return withPageState (host.plugin->instance(), R"({"drawer":true,"size":1.25})"); });
    onMessageThread ([this, &state] { host.plugin->instance().setStateInformation (state.getData(), (int) state.getSize()); return true; });

    // A state from before the window was kept: the page brings the window to its size.
    SizeLog first;
    ASSERT_TRUE (openAndWaitForThePage (home, &first)) << "the page did not start";
    EXPECT_EQ (onMessageThread ([&first] { return first.sizes[first.sizes.size() - 1]; }), "1080x994");
    close (&first);

    // Reopened in the same session, and in a new instance from the saved project.
    SizeLog again;
    ASSERT_TRUE (openAndWaitForThePage (home, &again)) << "the page did not start again";
    EXPECT_EQ (onMessageThread ([&again] { return again.sizes.joinIntoString (" "); }), "1080x994");
    close (&again);

    juce::MemoryBlock saved;
    onMessageThread ([this, &saved] { host.plugin->instance().getStateInformation (saved); return true; });
    Hosted restored;
    ASSERT_TRUE (load (restored));
    onMessageThread ([&restored, &saved] { restored.plugin->instance().setStateInformation (saved.getData(), (int) saved.getSize()); return true; });
    SizeLog project;
    const int before = home.pageStarts();
    ASSERT_TRUE (onMessageThread ([&restored, &project] { return restored.open (&project); }));
    ASSERT_TRUE (eventually ([&] { return home.pageStarts() > before; })) << "the restored project's page did not start";
    EXPECT_EQ (onMessageThread ([&project] { return project.sizes.joinIntoString (" "); }), "1080x994");
    onMessageThread ([&restored, &project] { restored.close (&project); restored.plugin = nullptr; return true; });
}

//==============================================================================
// The home folder after several opens.

// Every folder under base, as paths relative to it, two levels deep.
juce::StringArray foldersIn (const juce::File& base)
{
    juce::StringArray paths;
    for (auto* where : { ".cache", ".local/share" })
        for (const auto& f : base.getChildFile (where).findChildFiles (juce::File::findDirectories, false))
            paths.add (f.getRelativePathFrom (base));
    paths.sort (false);
    return paths;
}

void plant (const juce::File& folder, const char* file)
{
    folder.getChildFile (file).create();
}

TEST_F (EditorLifecycle, OpensLeaveOneFolderAndTakeAwayHelpersStaleFolders)
{
    Home home;
    const auto cache = home.home().getChildFile (".cache"), data = home.home().getChildFile (".local/share");

    // Folders of earlier helpers: two stale ones as WebKit leaves them; one whose helper still runs;
    // one that holds something WebKit never writes; and one whose name is only nearly a helper's.
    const char* stale = "temp_1a2b3c4d_juce_linux_subprocess";
    plant (cache.getChildFile (stale), "WebKitCache/Version 17/salt");
    plant (data.getChildFile (stale), "storage/salt");
    plant (data.getChildFile ("temp_99_juce_linux_subprocess"), "hsts-storage.sqlite");
    const char* live = "temp_5e5e5e5e_juce_linux_subprocess";
    plant (data.getChildFile (live), "mediakeys/v1/salt");
    plant (data.getChildFile ("temp_77777777_juce_linux_subprocess"), "notes.txt");
    plant (data.getChildFile ("temp_xyz_juce_linux_subprocess"), "storage/salt");

    // The running helper: a program started under the folder's name.
    const auto bin = home.home().getChildFile ("bin");
    bin.createDirectory();
    ASSERT_TRUE (juce::File ("/bin/sleep").createSymbolicLink (bin.getChildFile (live), true));
    juce::ChildProcess running;
    ASSERT_TRUE (running.start (juce::StringArray { bin.getChildFile (live).getFullPathName(), "600" }));
    const juce::ScopeGuard stopRunning { [&running] { running.kill(); } };

    juce::StringArray afterFirst;
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE (openAndWaitForThePage (home)) << "open " << i + 1;
        close();
        ASSERT_TRUE (noWebViewLeft()) << "open " << i + 1 << ": " << webViewProcesses() << " web view processes left";
        if (i == 0)
            afterFirst = foldersIn (home.home());
    }

    // One folder for the web view; nothing more after five opens than after one.
    const auto folders = foldersIn (home.home());
    EXPECT_EQ (folders.joinIntoString (" "), afterFirst.joinIntoString (" "));
    EXPECT_TRUE (folders.contains (".local/share/TarrowindWebView2")) << folders.joinIntoString (" ");

    EXPECT_FALSE (cache.getChildFile (stale).exists());
    EXPECT_FALSE (data.getChildFile (stale).exists());
    EXPECT_FALSE (data.getChildFile ("temp_99_juce_linux_subprocess").exists());
    EXPECT_TRUE (data.getChildFile (live).exists()) << "the folder of a running helper went";
    EXPECT_TRUE (data.getChildFile ("temp_77777777_juce_linux_subprocess").exists()) << "a folder with a stranger's file went";
    EXPECT_TRUE (data.getChildFile ("temp_xyz_juce_linux_subprocess").exists()) << "a folder of another name went";
    for (const auto& f : folders)
        EXPECT_FALSE (f.endsWith ("_juce_linux_subprocess") && ! f.contains (live) && ! f.contains ("temp_77777777")
                      && ! f.contains ("temp_xyz"))
            << "a new helper folder: " << f;
}
} // namespace
