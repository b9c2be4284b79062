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
    auto copy = announcing > 0 ? savedCopyOfParameters() : valueTreeState.copyState();
    copy.setProperty ("version", 1, nullptr);
    if (const auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

juce::ValueTree FxProcessor::savedCopyOfParameters() const
{
    // While the message thread tells the host of a change, JUCE's parameter tree may hold a copy of
    // a value that a restore has replaced since (see runBulkChange): the tree is copied as it stands
    // and given the parameters' own values, without flushing JUCE's copies into it.
    static const juce::Identifier param ("PARAM"), id ("id"), value ("value");
    auto copy = valueTreeState.state.createCopy();
    for (auto child : copy)
        if (child.hasType (param))
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (valueTreeState.getParameter (child.getProperty (id).toString())))
                child.setProperty (value, p->convertFrom0to1 (p->getValue()), nullptr);
    return copy;
}

void FxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (valueTreeState.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    dropNonFiniteValues (tree);

    runBulkChange ([&] (ChangedParameters& changed)
    {
        settleRestoredValues (tree, changed);
        valueTreeState.replaceState (tree);

        currentProgram = std::max (0, indexOfFactoryPreset (getPresetName()));
        if (getPresetKind() != "factory")
            currentProgram = 0;
        restoredProgramUnpublished = ! programIsCurrentPreset (currentProgram);
        programEcho = -1;
        ++presetSerial;
    }, true, false);
}

void FxProcessor::settleRestoredValues (juce::ValueTree& tree, ChangedParameters& changed)
{
    // Each parameter takes the value the new tree gives it (its default when the tree has none),
    // here and quietly; the tree is given the value the parameter settles at. JUCE's parameter
    // tree, installing it, then finds every parameter where it would have put it and tells no one.
    static const juce::Identifier param ("PARAM"), id ("id"), value ("value");
    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;
        const auto parameterId = parameter->getParameterID();

        juce::Array<juce::ValueTree> children;
        for (auto child : tree)
            if (child.hasType (param) && child.getProperty (id).toString() == parameterId)
                children.add (child);
        if (children.isEmpty())
        {
            juce::ValueTree child (param);
            child.setProperty (id, parameterId, nullptr);
            tree.appendChild (child, nullptr);
            children.add (child);
        }

        auto* raw = valueTreeState.getRawParameterValue (parameterId);
        const float defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        const auto restored = static_cast<float> (children.getLast().getProperty (value, defaultValue));
        if (juce::approximatelyEqual (restored, raw->load()))
            continue;

        parameter->setValue (parameter->convertTo0to1 (restored));
        const float settled = parameter->convertFrom0to1 (parameter->getValue());
        raw->store (settled);
        for (auto& child : children)
            child.setProperty (value, settled, nullptr);
        changed.push_back (parameter);
    }
}

int FxProcessor::getNumPrograms()
{
    return std::max (1, static_cast<int> (factoryPresets.size()));
}

bool FxProcessor::programIsCurrentPreset (int program) const
{
    return juce::isPositiveAndBelow (program, static_cast<int> (factoryPresets.size()))
           && isCurrentPreset ("factory", factoryPresets[static_cast<size_t> (program)].name);
}

int FxProcessor::getCurrentProgram()
{
    // JUCE's VST3 client passes the host's choice of a program on to setCurrentProgram only when
    // it differs from this answer. While the current preset is no host program (a user preset, or
    // a sound the program's preset was replaced by), every choice must come through, the program
    // the host still shows included: the answer is then -1, which no choice equals.
    //
    // The client also publishes this answer as the host's program, and then sends it back through
    // its own program parameter, right after a state restore (setComponentState): the first
    // answer after a restore is the program itself, and the echo of it is no choice.
    const int program = currentProgram;
    if (factoryPresets.empty() || programIsCurrentPreset (program))
        return program;
    if (restoredProgramUnpublished.exchange (false))
    {
        programEcho = program;
        return program;
    }
    return -1;
}

void FxProcessor::setCurrentProgram (int index)
{
    if (programEcho.exchange (-1) == index)
        return;
    if (index < 0 || index >= static_cast<int> (factoryPresets.size()))
        return;
    // An edited sound is not reloaded by choosing its own program again.
    const auto& name = factoryPresets[static_cast<size_t> (index)].name;
    if (isCurrentPreset ("factory", name))
        return;
    // The host chose it: it knows its program already.
    applyPreset ("factory", name, false);
}

const juce::String FxProcessor::getProgramName (int index)
{
    if (index >= 0 && index < static_cast<int> (factoryPresets.size()))
        return factoryPresets[static_cast<size_t> (index)].name;
    return "Default";
}
} // namespace vell
