#pragma once

#include <juce_core/juce_core.h>

namespace vell
{
// The name of the one folder where the web view keeps its data, on every platform.
extern const char* const webViewDataFolderName;

// Linux: "TarrowindWebView2" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
// JUCE runs the web view in a helper process started from a temporary file of a new name each
// time, and WebKit names its data and cache folders after the program: this module, loaded into
// that process, names the program after this folder and puts the cache inside it before GTK
// starts, so that every open uses the same folder. No file on other platforms.
juce::File webViewDataFolder();

// Linux: removes the folders that WebKit made for JUCE's helper processes in earlier opens, under
// the name of their temporary program ("temp_" and up to eight hex digits, then
// "_juce_linux_subprocess", in the user's cache and data folders), when no running process has
// that name and the folder holds only what WebKit puts there. Returns how many were removed.
int removeStaleHelperFolders();
} // namespace vell
