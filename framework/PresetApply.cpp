// The current preset, applying preset values as one undoable bulk change, undo and redo, and the
// conversions between the preset form of a value and a parameter's normalised value.
#include "FxProcessor.h"

#include <cmath>

namespace vell
{
namespace
{
const juce::Identifier presetKindId ("presetKind");
const juce::Identifier presetNameId ("presetName");

bool isChoice (const juce::RangedAudioParameter& p) { return dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr; }
bool isToggle (const juce::RangedAudioParameter& p) { return dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr; }

// Flushes pending parameter values into the tree (under its lock), so that they close the undo
// transaction in progress or enter the one just begun.
void flush (juce::AudioProcessorValueTreeState& state) { juce::ignoreUnused (state.copyState()); }
} // namespace

std::vector<juce::RangedAudioParameter*> FxProcessor::presetParameters() const
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! keepIds.contains (ranged->getParameterID()))
                result.push_back (ranged);
    return result;
}

juce::var FxProcessor::getStateProperty (const juce::Identifier& name) const
{
    const std::lock_guard<std::recursive_mutex> lock (stateLock);
    return valueTreeState.state.getProperty (name);
}

void FxProcessor::setStateProperty (const juce::Identifier& name, const juce::var& value)
{
    const std::lock_guard<std::recursive_mutex> lock (stateLock);
    valueTreeState.state.setProperty (name, value, nullptr);
}

juce::String FxProcessor::getPresetKind() const
{
    const auto kind = getStateProperty (presetKindId);
    return kind.isVoid() ? juce::String ("factory") : kind.toString();
}

juce::String FxProcessor::getPresetName() const
{
    const auto name = getStateProperty (presetNameId);
    if (! name.isVoid())
        return name.toString();
    return factoryPresets.empty() ? juce::String ("Default") : factoryPresets.front().name;
}

void FxProcessor::setCurrentPreset (const juce::String& kind, const juce::String& name)
{
    {
        const std::lock_guard<std::recursive_mutex> lock (stateLock);
        valueTreeState.state.setProperty (presetKindId, kind, nullptr);
        valueTreeState.state.setProperty (presetNameId, name, nullptr);
    }
    ++presetSerial;
}

float FxProcessor::toNormalisedValue (const juce::RangedAudioParameter& parameter, const juce::var& value)
{
    if (isChoice (parameter) && value.isString())
    {
        const auto& choices = static_cast<const juce::AudioParameterChoice&> (parameter).choices;
        const int index = std::max (0, choices.indexOf (value.toString(), true));
        return parameter.convertTo0to1 (static_cast<float> (index));
    }

    if (value.isBool())
        return static_cast<bool> (value) ? 1.0f : 0.0f;

    // A value that is not a finite number would stick in the parameter; it means the default
    // instead. Finite numbers beyond single precision are limited like any out-of-range number.
    const auto number = static_cast<double> (value);
    if (! std::isfinite (number))
        return parameter.getDefaultValue();
    const auto limited = static_cast<float> (juce::jlimit (-1.0e30, 1.0e30, number));
    return parameter.convertTo0to1 (parameter.getNormalisableRange().snapToLegalValue (limited));
}

void FxProcessor::applyValues (const juce::NamedValueSet& values, bool fillMissing)
{
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    if (onMessageThread)
    {
        flush (valueTreeState);
        undoManager.beginNewTransaction ("Preset");
    }

    for (auto* parameter : presetParameters())
    {
        float target;
        if (const auto* value = values.getVarPointer (parameter->getParameterID()))
            target = toNormalisedValue (*parameter, *value);
        else if (fillMissing)
            target = parameter->getDefaultValue();
        else
            continue;

        // A parameter that somehow holds NaN counts as different, so a preset repairs it.
        const float current = parameter->getValue();
        if (std::isfinite (current) && std::abs (target - current) < 1.0e-6f)
            continue;

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (target);
        parameter->endChangeGesture();
    }

    if (onMessageThread)
        flush (valueTreeState);
}

bool FxProcessor::loadPreset (const juce::String& kind, const juce::String& name)
{
    PresetRecord preset;
    if (kind == "factory")
    {
        const int index = indexOfFactoryPreset (name);
        if (index < 0)
            return false;
        currentProgram = index;
        preset = factoryPresets[static_cast<size_t> (index)];
    }
    else
    {
        const auto presets = getUserPresets();
        const auto match = std::find_if (presets.rbegin(), presets.rend(),
                                         [&] (const PresetRecord& p) { return p.name == name; });
        if (match == presets.rend())
            return false;
        preset = *match;
    }

    ++changeSequence;
    const BumpChangeSequence bumpChangeSequence { changeSequence };
    applyValues (preset.values, true);
    setCurrentPreset (kind, preset.name);
    return true;
}

void FxProcessor::undoRedo (bool redo)
{
    flush (valueTreeState);
    const bool presetStep = (redo ? undoManager.getRedoDescription() : undoManager.getUndoDescription()) == "Preset";

    ++changeSequence;
    const BumpChangeSequence bumpChangeSequence { changeSequence };
    // The step rewrites the tree's parameter values; a save or restore on a host thread must not
    // copy half of it or clear the history under it.
    const std::lock_guard<std::recursive_mutex> lock (stateLock);
    if (redo)
        undoManager.redo();
    else
        undoManager.undo();
    if (presetStep)
        ++presetSerial;
}

juce::var FxProcessor::toPresetForm (const juce::RangedAudioParameter& parameter, float normalised)
{
    normalised = std::isfinite (normalised) ? juce::jlimit (0.0f, 1.0f, normalised) : parameter.getDefaultValue();
    const float real = parameter.convertFrom0to1 (normalised);
    if (auto* c = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return c->choices[juce::jlimit (0, c->choices.size() - 1, juce::roundToInt (real))];
    if (isToggle (parameter))
        return normalised > 0.5f;
    return static_cast<double> (std::round (real * 10000.0f) / 10000.0f);
}

juce::var FxProcessor::currentValues() const
{
    auto* object = new juce::DynamicObject();
    for (auto* parameter : presetParameters())
        object->setProperty (parameter->getParameterID(), toPresetForm (*parameter, parameter->getValue()));
    return juce::var (object);
}

juce::var FxProcessor::fullValues (const PresetRecord& preset) const
{
    auto* object = new juce::DynamicObject();
    for (auto* parameter : presetParameters())
    {
        const auto* value = preset.values.getVarPointer (parameter->getParameterID());
        const float normalised = value != nullptr ? toNormalisedValue (*parameter, *value) : parameter->getDefaultValue();
        object->setProperty (parameter->getParameterID(), toPresetForm (*parameter, normalised));
    }
    return juce::var (object);
}
} // namespace vell
