#pragma once

// Counting this process's children: JUCE's web views on Linux each run in a process of their own,
// which goes only when its web view is destroyed.
#include <juce_core/juce_core.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

namespace testsupport
{
// Calls fn with the /proc folder and the state letter of every child of this process.
template <typename Fn>
void forEachChildProcess (Fn fn)
{
    const auto self = getpid();
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        std::ifstream stat (entry.getFile().getChildFile ("stat").getFullPathName().toStdString());
        std::string line;
        if (! std::getline (stat, line))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto nameEnd = line.rfind (')');
        if (nameEnd == std::string::npos)
            continue;
        std::istringstream rest (line.substr (nameEnd + 1));
        std::string state;
        int parent = 0;
        if (rest >> state >> parent && parent == self)
            fn (entry.getFile(), state);
    }
}

inline int childProcesses()
{
    int count = 0;
    forEachChildProcess ([&count] (const juce::File&, const std::string&) { ++count; });
    return count;
}

// This process's children that are JUCE's web-view processes and still running. Other children
// do not count: JUCE asks gsettings for the desktop's scale and theme, gives up after 200 ms and
// never reaps it, so on a busy machine those end as zombies that stay for the program's lifetime.
inline int webViewProcesses()
{
    int count = 0;
    forEachChildProcess ([&count] (const juce::File& process, const std::string& state)
    {
        if (state == "Z")
            return;
        // The arguments, each ended by a NUL: JUCE starts every web view's process with this flag.
        std::ifstream cmdline (process.getChildFile ("cmdline").getFullPathName().toStdString(), std::ios::binary);
        const std::string arguments ((std::istreambuf_iterator<char> (cmdline)), std::istreambuf_iterator<char>());
        if (arguments.find (std::string ("--juce-gtkwebkitfork-child") + '\0') != std::string::npos)
            ++count;
    });
    return count;
}
} // namespace testsupport
