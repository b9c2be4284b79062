#pragma once

// JUCE's VST3 host saves a plug-in's state as its own XML, holding the module's component state
// as base64 text in an "IComponent" element.
#include <juce_audio_processors/juce_audio_processors.h>

namespace testsupport
{
// The module's component state inside a saved host state; empty when there is none.
inline juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    if (xml != nullptr)
        if (auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());
    return component;
}

// A saved host state with the module's component state replaced.
inline juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* element = xml->getChildByName ("IComponent");
    element->deleteAllTextElements();
    element->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}
} // namespace testsupport
