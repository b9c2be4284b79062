#pragma once

// Points HOME (and with it the user's music folder) at a fresh temporary folder for one test.
#include <juce_core/juce_core.h>

#include <cstdlib>

namespace testsupport
{
class TempHome
{
public:
    TempHome()
        : previous (juce::SystemStats::getEnvironmentVariable ("HOME", {})),
          folder (juce::File::createTempFile ("brindlow-home"))
    {
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TempHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    const juce::File& home() const { return folder; }
    juce::File presets() const { return folder.getChildFile ("Music/Tarrowind/Brindlow/Presets"); }

    // Every file under the temporary home, as paths relative to it.
    juce::StringArray allFiles() const
    {
        juce::StringArray paths;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, true))
            paths.add (f.getRelativePathFrom (folder));
        paths.sort (false);
        return paths;
    }

private:
    juce::String previous;
    juce::File folder;
};
} // namespace testsupport
