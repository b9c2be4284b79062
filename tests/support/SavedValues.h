#pragma once

// The parameter values a saved state holds, by parameter id, for tests that compare what a save
// caught with the sounds it may have caught.
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace testsupport
{
using SavedValues = std::map<juce::String, double>;

inline SavedValues savedValues (const juce::XmlElement& state)
{
    SavedValues values;
    for (const auto* param : state.getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return values;
}

inline SavedValues savedValues (const juce::MemoryBlock& block)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? savedValues (*xml) : SavedValues();
}

inline SavedValues savedValues (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return savedValues (block);
}
} // namespace testsupport
