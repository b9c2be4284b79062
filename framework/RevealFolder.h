#pragma once

#include <juce_core/juce_core.h>

namespace vell
{
// Opens a folder in the system's file browser and returns at once; the outcome is the system's.
void revealFolder (const juce::File& folder);
} // namespace vell
