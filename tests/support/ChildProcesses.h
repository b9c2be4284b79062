#pragma once

// Counting this process's children: JUCE's web views on Linux each run in a process of their own,
// which goes only when its web view is destroyed.
#include <juce_core/juce_core.h>

#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace testsupport
{
inline int childProcesses()
{
    int count = 0;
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
            ++count;
    }
    return count;
}
} // namespace testsupport
