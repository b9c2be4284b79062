// Opening the built module's editor the way a DAW does, under a display (xvfb-run -a), and where
// the time goes: how long createEditorAndMakeActive and showing the window hold the message
// thread, the longest stall of the message thread afterwards, when the page's "ready" line comes
// and when the page first shows on screen, whether any frame showed the web view's light grey,
// and what each open leaves in the home folder. Prints one line per open and the medians.
//
//   xvfb-run -a build/bench/editor_open_bench [rounds] [bundle]
//
// A bundle built from another tree (another branch) gives figures to set side by side.
//
// EDITOR_OPEN_DUMP=file.png saves the first frame that shows the page.
#include "tests/editorhost/ScreenImage.h"
#include "tools/host/PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

template <typename Fn>
auto onMessageThread (Fn fn)
{
    return *juce::MessageManager::callSync (std::move (fn));
}

// The longest gap between ticks of a 5 ms timer: how long the message thread was held.
struct StallWatch : juce::Timer
{
    Clock::time_point last = Clock::now();
    double longest = 0.0;
    void timerCallback() override
    {
        longest = std::max (longest, msSince (last));
        last = Clock::now();
    }
    void restart()
    {
        last = Clock::now();
        longest = 0.0;
    }
};

int countLines (const juce::File& log, const juce::String& start)
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
        n += line.fromFirstOccurrenceOf (" ", false, false).startsWith (start) ? 1 : 0;
    return n;
}

int countChildProcesses()
{
    int count = 0;
    const auto self = juce::String (getpid());
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        count += fields.size() > 1 && fields[1] == self ? 1 : 0;
    }
    return count;
}

juce::String listFolders (const juce::File& home)
{
    juce::StringArray names;
    for (auto* where : { ".cache", ".local/share" })
        for (const auto& f : home.getChildFile (where).findChildFiles (juce::File::findDirectories, false))
            names.add (juce::String (where) + "/" + f.getFileName());
    for (const auto& f : juce::File::getSpecialLocation (juce::File::tempDirectory).findChildFiles (juce::File::findDirectories, false))
        names.add ("tmp/" + f.getFileName());
    return names.joinIntoString (" ");
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

bool near (juce::Colour c, juce::uint8 r, juce::uint8 g, juce::uint8 b, int tolerance)
{
    return std::abs (c.getRed() - r) <= tolerance && std::abs (c.getGreen() - g) <= tolerance
           && std::abs (c.getBlue() - b) <= tolerance;
}

int run (int rounds, const juce::File& bundle)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto log = home.getChildFile ("Library/Logs/Brindlow/ui.log");
    juce::String error;
    std::unique_ptr<brindlow::host::HostedPlugin> plugin (onMessageThread ([&error, &bundle]
    {
        return brindlow::host::HostedPlugin::load (bundle, 48000.0, 512, error).release();
    }));
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "cannot load the plug-in: %s\n", error.toRawUTF8());
        return 1;
    }

    StallWatch stalls;
    onMessageThread ([&stalls] { stalls.startTimer (5); return true; });
    std::vector<double> creates, shows, longestStalls, readies, visibles;
    std::unique_ptr<juce::DocumentWindow> window;

    std::printf ("open  create  show  stall  ready  visible  grey  sizes  children  folders\n");
    for (int round = 1; round <= rounds; ++round)
    {
        const int readyBefore = countLines (log, "ready ");
        Clock::time_point start;
        double createMs = 0.0, showMs = 0.0;
        onMessageThread ([&]
        {
            start = Clock::now();
            auto* editor = plugin->instance().createEditorAndMakeActive();
            createMs = msSince (start);
            const auto shown = Clock::now();
            window = std::make_unique<juce::DocumentWindow> ("Brindlow", juce::Colours::black, juce::DocumentWindow::closeButton);
            window->setUsingNativeTitleBar (true);
            window->setContentOwned (editor, true);
            window->setVisible (true);
            showMs = msSince (shown);
            stalls.restart();
            return true;
        });

        // Screen samples until the page shows: the chassis centre is neither the backdrop nor grey.
        double readyMs = -1.0, visibleMs = -1.0;
        bool grey = false;
        juce::StringArray sizes;
        const auto deadline = start + std::chrono::seconds (20);
        while (Clock::now() < deadline && (visibleMs < 0.0 || readyMs < 0.0))
        {
            const auto sample = onMessageThread ([&window]
            {
                auto* content = window->getContentComponent();
                return std::make_pair (testsupport::screenImage (*content), content->getBounds().getWidth() * 10000 + content->getHeight());
            });
            const auto sizeText = juce::String (sample.second / 10000) + "x" + juce::String (sample.second % 10000);
            if (! sizes.contains (sizeText))
                sizes.add (sizeText);
            if (sample.first.isValid())
            {
                const auto& image = sample.first;
                for (auto [x, y] : { std::pair { 4, 4 }, std::pair { image.getWidth() / 2, image.getHeight() / 2 },
                                     std::pair { image.getWidth() - 4, image.getHeight() - 4 } })
                {
                    const auto c = image.getPixelAt (x, y);
                    grey = grey || near (c, 0xf6, 0xf5, 0xf4, 3) || near (c, 0xff, 0xff, 0xff, 0);
                }
                // The page's art: a row across the chassis holds many pixels of neither the backdrop nor grey.
                int art = 0;
                for (int x = 0; x < image.getWidth(); x += 4)
                {
                    const auto c = image.getPixelAt (x, image.getHeight() / 3);
                    art += ! near (c, 27, 27, 29, 6) && ! near (c, 0, 0, 0, 6) && ! near (c, 0xf6, 0xf5, 0xf4, 3)
                           && ! near (c, 0xff, 0xff, 0xff, 0) ? 1 : 0;
                }
                if (visibleMs < 0.0 && art > image.getWidth() / 16)
                {
                    visibleMs = msSince (start);
                    if (auto* dump = std::getenv ("EDITOR_OPEN_DUMP"))
                    {
                        juce::FileOutputStream out (juce::File (dump).getNonexistentSibling());
                        juce::PNGImageFormat().writeImageToStream (image, out);
                    }
                }
            }
            if (readyMs < 0.0 && countLines (log, "ready ") > readyBefore)
                readyMs = msSince (start);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        // The page settles, then a quiet second shows what the message thread does meanwhile.
        std::this_thread::sleep_for (std::chrono::milliseconds (1000));
        const double stall = onMessageThread ([&stalls] { return stalls.longest; });
        onMessageThread ([&window] { window = nullptr; return true; });
        const auto gone = Clock::now() + std::chrono::seconds (20);
        while (countChildProcesses() > 0 && Clock::now() < gone)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        std::printf ("%4d  %6.0f  %4.0f  %5.0f  %5.0f  %7.0f  %4s  %s  %d  %s\n", round, createMs, showMs, stall, readyMs,
                     visibleMs, grey ? "yes" : "no", sizes.joinIntoString (",").toRawUTF8(), countChildProcesses(),
                     listFolders (home).toRawUTF8());
        std::fflush (stdout);
        creates.push_back (createMs);
        shows.push_back (showMs);
        longestStalls.push_back (stall);
        readies.push_back (readyMs);
        visibles.push_back (visibleMs);
    }
    std::printf ("median create %.0f ms, show %.0f ms, stall %.0f ms, ready %.0f ms, visible %.0f ms (of %d opens; the first: "
                 "create %.0f ms, visible %.0f ms)\n",
                 median (creates), median (shows), median (longestStalls), median (readies), median (visibles), rounds,
                 creates.front(), visibles.front());
    onMessageThread ([&stalls, &plugin] { stalls.stopTimer(); plugin = nullptr; return true; });
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // A fresh home, so that what the opens leave there can be seen.
    const auto home = juce::File::createTempFile ("editor-open-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto tmp = home.getChildFile ("tmp");
    tmp.createDirectory();
    setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);

    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const juce::File bundle (argc > 2 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]) : juce::File (BRINDLOW_BUNDLE));
    int result = 1;
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        juce::ScopedJuceInitialiser_GUI juce;
        std::thread worker ([&result, rounds, &bundle]
        {
            result = run (rounds, bundle);
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        worker.join();
    }
    // EDITOR_OPEN_KEEP keeps the home folder (with the page log) for a look.
    if (std::getenv ("EDITOR_OPEN_KEEP") != nullptr)
        std::printf ("home kept: %s\n", home.getFullPathName().toRawUTF8());
    else
        home.deleteRecursively();
    return result;
}
