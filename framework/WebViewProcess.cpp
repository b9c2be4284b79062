// The web view's data folder, and on Linux what its helper process is told before GTK starts.
#include "WebViewProcess.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
 #include <fstream>
 #include <sys/stat.h>
#endif

namespace vell
{
const char* const webViewDataFolderName = "TarrowindWebView2";

#if JUCE_LINUX || JUCE_BSD
namespace
{
// What JUCE passes to the process it starts for a web view, whether that is this program (an
// application) or its helper loading this module (a plug-in).
constexpr const char* webViewProcessFlag = "--juce-gtkwebkitfork-child";

// Plain C++ only: this also runs while the module is loaded, before JUCE's statics exist.
std::string userFolder (const char* variable, const char* underHome)
{
    if (const char* set = std::getenv (variable); set != nullptr && set[0] == '/')
        return set;
    const char* home = std::getenv ("HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string (home) + "/" + underHome;
}

std::string dataFolderPath()
{
    const auto base = userFolder ("XDG_DATA_HOME", ".local/share");
    return base.empty() ? base : base + "/" + webViewDataFolderName;
}

bool isWebViewProcess()
{
    // The arguments, each ended by a NUL; the program's own name comes first.
    std::ifstream arguments ("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    for (bool first = true; std::getline (arguments, argument, '\0'); first = false)
        if (! first && argument == webViewProcessFlag)
            return true;
    return false;
}

void prepareWebViewProcess()
{
    // WebKit keeps its data in the user's data folder and its cache in the user's cache folder,
    // each in a folder named after the program. GLib is not loaded yet (GTK brings it), and once
    // loaded it stays, so the handle is never closed.
    if (void* glib = dlopen ("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL))
        if (auto* setProgramName = reinterpret_cast<void (*) (const char*)> (dlsym (glib, "g_set_prgname")))
            setProgramName (webViewDataFolderName);

    // The cache goes inside the data folder, so that the web view has one folder of its own. Made
    // here: not every user of the cache folder makes it. The process is still single-threaded:
    // nothing reads the environment meanwhile.
    if (const auto folder = dataFolderPath(); ! folder.empty())
    {
        const auto cache = folder + "/cache";
        for (auto end = cache.find ('/', 1); end != std::string::npos; end = cache.find ('/', end + 1))
            mkdir (cache.substr (0, end).c_str(), 0700);
        mkdir (cache.c_str(), 0700);
        setenv ("XDG_CACHE_HOME", cache.c_str(), 1);
    }
}

// Runs when the module is loaded, in every process: only the web view's does anything.
[[maybe_unused]] const bool webViewProcessPrepared = []
{
    if (isWebViewProcess())
        prepareWebViewProcess();
    return true;
}();

bool isHelperFolderName (const juce::String& name)
{
    const juce::String prefix ("temp_"), suffix ("_juce_linux_subprocess");
    if (! name.startsWith (prefix) || ! name.endsWith (suffix))
        return false;
    const auto digits = name.substring (prefix.length(), name.length() - suffix.length());
    return digits.isNotEmpty() && digits.length() <= 8 && digits.containsOnly ("0123456789abcdef");
}

// The names of the programs running now: the last part of each process's first argument.
juce::StringArray runningProgramNames()
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto& folder = entry.getFile();
        if (! folder.getFileName().containsOnly ("0123456789"))
            continue;
        // A file of /proc tells no size: read up to the first argument's end.
        std::ifstream arguments (folder.getChildFile ("cmdline").getFullPathName().toStdString(), std::ios::binary);
        std::string program;
        if (std::getline (arguments, program, '\0') && ! program.empty())
            names.addIfNotAlreadyThere (juce::String (juce::CharPointer_UTF8 (program.c_str())).fromLastOccurrenceOf ("/", false, false));
    }
    return names;
}

// What WebKit puts in its data and cache folders; a folder holding anything else is left alone.
bool holdsOnlyWebKitData (const juce::File& folder)
{
    static const juce::StringArray known { "WebKitCache", "CacheStorage", "hsts-storage.sqlite", "mediakeys", "storage",
                                           "databases", "localstorage", "indexeddb", "serviceworkers", "applications",
                                           "deviceidhashsalts", "itp", "resourceLoadStatistics", "cookies.sqlite" };
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories
                                                                                    | juce::File::ignoreHiddenFiles))
    {
        // Databases come with their journals ("hsts-storage.sqlite-wal").
        const auto name = entry.getFile().getFileName();
        if (std::none_of (known.begin(), known.end(), [&name] (const juce::String& k) { return name.startsWith (k); }))
            return false;
    }
    return true;
}
} // namespace

juce::File webViewDataFolder()
{
    const auto path = dataFolderPath();
    return path.empty() ? juce::File() : juce::File (juce::String (path));
}

int removeStaleHelperFolders()
{
    juce::Array<juce::File> candidates;
    for (const auto& base : { userFolder ("XDG_CACHE_HOME", ".cache"), userFolder ("XDG_DATA_HOME", ".local/share") })
    {
        if (base.empty())
            continue;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (juce::String (base)), false, "temp_*",
                                                                juce::File::findDirectories))
            if (const auto& folder = entry.getFile(); isHelperFolderName (folder.getFileName()) && ! folder.isSymbolicLink())
                candidates.add (folder);
    }
    if (candidates.isEmpty())
        return 0;

    // A helper still running uses its folders; it runs under the name they carry.
    const auto running = runningProgramNames();
    int removed = 0;
    for (const auto& folder : candidates)
        if (! running.contains (folder.getFileName()) && holdsOnlyWebKitData (folder) && folder.deleteRecursively (false))
            ++removed;
    return removed;
}
#else
juce::File webViewDataFolder() { return {}; }
int removeStaleHelperFolders() { return 0; }
#endif
} // namespace vell
