// Saved state and host programs.
#include "FxProcessor.h"

#include <cmath>

namespace vell
{
namespace
{
// A stored value that is not a finite number is dropped, so that parameter takes its default on
// restore instead of holding NaN.
void dropNonFiniteValues (juce::ValueTree& tree)
{
    static const juce::Identifier param ("PARAM"), value ("value");
    for (auto child : tree)
        if (child.hasType (param) && child.hasProperty (value)
            && ! std::isfinite (static_cast<double> (child.getProperty (value))))
            child.removeProperty (value, nullptr);
}
} // namespace

void FxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const std::lock_guard<std::recursive_mutex> lock (stateLock);
    auto copy = valueTreeState.copyState();
    copy.setProperty ("version", 1, nullptr);
    if (const auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void FxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (valueTreeState.state.getType().toString()))
        return;

    ++changeSequence;
    const BumpChangeSequence bumpChangeSequence { changeSequence };

    auto tree = juce::ValueTree::fromXml (*xml);
    dropNonFiniteValues (tree);
    {
        const std::lock_guard<std::recursive_mutex> lock (stateLock);
        valueTreeState.replaceState (tree);
    }

    currentProgram = std::max (0, indexOfFactoryPreset (getPresetName()));
    if (getPresetKind() != "factory")
        currentProgram = 0;
    ++presetSerial;
}

int FxProcessor::getNumPrograms()
{
    return std::max (1, static_cast<int> (factoryPresets.size()));
}

int FxProcessor::getCurrentProgram()
{
    return currentProgram;
}

void FxProcessor::setCurrentProgram (int index)
{
    if (index == currentProgram)
        return;
    if (index >= 0 && index < static_cast<int> (factoryPresets.size()))
        loadPreset ("factory", factoryPresets[static_cast<size_t> (index)].name);
}

const juce::String FxProcessor::getProgramName (int index)
{
    if (index >= 0 && index < static_cast<int> (factoryPresets.size()))
        return factoryPresets[static_cast<size_t> (index)].name;
    return "Default";
}
} // namespace vell
