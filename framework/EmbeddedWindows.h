#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vell
{
// Lets go of every page window that JUCE's X11 embedding holds inside component (the web view's
// process draws into one), so that no event of those windows reaches the embedding any more. Call
// while the component is still on screen; does nothing on other platforms.
void releaseEmbeddedWindows (juce::Component& component);

// Gives the X11 windows that JUCE embeds as children of component these bounds (within component).
void setEmbeddedWindowBounds (juce::Component& component, juce::Rectangle<int> bounds);

// True when the display shows component's window (X11: it and all its ancestors are mapped);
// true on other platforms once the component has a window.
bool isWindowViewable (juce::Component& component);

// Paints what component's window has to paint and sends it to the display now, ahead of work
// that keeps the message thread (and so JUCE's own painting and flushing) away for a while.
void showPaintedWindow (juce::Component& component);
} // namespace vell
