#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vell
{
// Lets go of every page window that JUCE's X11 embedding holds inside component (the web view's
// process draws into one), so that no event of those windows reaches the embedding any more. Call
// while the component is still on screen; does nothing on other platforms.
void releaseEmbeddedWindows (juce::Component& component);
} // namespace vell
