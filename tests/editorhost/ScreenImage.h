#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
// What the X server shows of the area of component, with every window drawn inside it (a hosted
// plug-in's editor is one), as an RGB image; a null image when component is not on screen. Call
// on the message thread.
juce::Image screenImage (juce::Component& component);
} // namespace testsupport
