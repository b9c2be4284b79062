// The current preset, applying preset values as one undoable bulk change, undo and redo, and the
// conversions between the preset form of a value and a parameter's normalised value.
#include "FxProcessor.h"

#include <algorithm>
#include <cmath>

namespace vell
{
namespace
{
const juce::Identifier presetKindId ("presetKind");
const juce::Identifier presetNameId ("presetName");
// JUCE's parameter tree: one child "PARAM" per parameter with its "id" and denormalised "value".
const juce::Identifier paramTypeId ("PARAM");
const juce::Identifier idId ("id");
const juce::Identifier valueId ("value");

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
        // A restored program not yet published is out of date now.
        restoredProgramUnpublished = false;
        programEcho = -1;
    }
    ++presetSerial;
}

bool FxProcessor::isCurrentPreset (const juce::String& kind, const juce::String& name) const
{
    const std::lock_guard<std::recursive_mutex> lock (stateLock);
    return getPresetKind() == kind && getPresetName() == name;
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

// Follows the parameter tree while the undo manager rewrites it: each value the tree takes is
// set on its parameter, and on the copy the audio thread reads, before JUCE's parameter tree sees
// the change (a tree's listeners hear of a change before its parent's do), so that JUCE finds the
// parameter already there and calls no one. The parameters are announced afterwards.
class FxProcessor::TreeFollower : private juce::ValueTree::Listener
{
public:
    TreeFollower (FxProcessor& p, ChangedParameters& c) : fx (p), changed (c)
    {
        for (auto child : fx.valueTreeState.state)
            if (child.hasType (paramTypeId))
            {
                children.add (child);
                children.getReference (children.size() - 1).addListener (this);
            }
    }

    ~TreeFollower() override
    {
        for (auto& child : children)
            child.removeListener (this);
    }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property != valueId || ! tree.hasType (paramTypeId))
            return;
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (
            fx.valueTreeState.getParameter (tree.getProperty (idId).toString()));
        if (parameter == nullptr)
            return;
        const auto value = static_cast<float> (tree.getProperty (valueId));
        parameter->setValue (parameter->convertTo0to1 (value));
        fx.valueTreeState.getRawParameterValue (parameter->getParameterID())->store (value);
        if (std::find (changed.begin(), changed.end(), parameter) == changed.end())
            changed.push_back (parameter);
    }

    FxProcessor& fx;
    ChangedParameters& changed;
    juce::Array<juce::ValueTree> children;
};

juce::ValueTree FxProcessor::parameterTree (const juce::String& id) const
{
    // JUCE's parameter tree follows the last child of an id when a restored tree holds two.
    const auto& state = valueTreeState.state;
    for (int i = state.getNumChildren(); --i >= 0;)
        if (auto child = state.getChild (i); child.hasType (paramTypeId) && child.getProperty (idId).toString() == id)
            return child;
    return {};
}

void FxProcessor::setQuietly (juce::RangedAudioParameter& parameter, float normalised, juce::UndoManager* undo)
{
    // What JUCE's parameter tree does when it hears of the change and flushes it, without
    // telling anyone: the parameter, the copy the audio thread reads, and the tree (where the
    // undo manager records it).
    parameter.setValue (normalised);
    const float value = parameter.convertFrom0to1 (parameter.getValue());
    valueTreeState.getRawParameterValue (parameter.getParameterID())->store (value);
    auto tree = parameterTree (parameter.getParameterID());
    if (! tree.isValid())
        return;
    if (const auto* stored = tree.getPropertyPointer (valueId))
    {
        if (! juce::approximatelyEqual (static_cast<float> (*stored), value))
            tree.setProperty (valueId, value, undo);
    }
    else
    {
        tree.setProperty (valueId, value, nullptr);
    }
}

void FxProcessor::announce (const ChangedParameters& changed, bool asGestures)
{
    // JUCE's parameter tree already holds these values, so it ignores the message; the host (through
    // JUCE's client) and the page's relays take it. Each parameter is told the value it holds now.
    for (auto* parameter : changed)
    {
        if (asGestures)
            parameter->beginChangeGesture();
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
        if (asGestures)
            parameter->endChangeGesture();
    }
}

void FxProcessor::applyValuesUnderLock (const juce::NamedValueSet& values, bool fillMissing, ChangedParameters& changed)
{
    // The undo manager belongs to the message thread: elsewhere nothing is recorded.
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

        setQuietly (*parameter, target, onMessageThread ? &undoManager : nullptr);
        changed.push_back (parameter);
    }
}

// Never called with the state lock already held, which the announcement would then keep.
void FxProcessor::runBulkChange (const std::function<void (ChangedParameters&)>& setValues, bool bracketed, bool asGestures)
{
    ChangedParameters changed;
    std::unique_lock<std::recursive_mutex> lock (stateLock);
    struct InProgress
    {
        std::atomic<int>& count;
        ~InProgress() { --count; }
    };
    ++changesInProgress;
    const InProgress inProgress { changesInProgress };

    if (bracketed)
    {
        ++changeSequence;
        const BumpChangeSequence bumpChangeSequence { changeSequence };
        setValues (changed);
    }
    else
    {
        setValues (changed);
    }

    // Off the message thread JUCE's client only notes a change (it tells the host from the message
    // thread later), so the announcement is made under the lock, where nothing races it.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        announce (changed, asGestures);
        return;
    }

    // On it the host is called at once. Meanwhile JUCE's parameter tree, which reads a parameter
    // and then compares its own copy of the value, may copy a value that a restore on a host
    // thread has just replaced; a save then takes the parameters themselves (getStateInformation),
    // and the tree is squared with them once the host has been told.
    struct Relock
    {
        FxProcessor& fx;
        std::unique_lock<std::recursive_mutex>& lock;
        const ChangedParameters& changed;
        ~Relock()
        {
            lock.lock();
            --fx.announcing;
            fx.squareParameterTree (changed);
        }
    };
    ++announcing;
    lock.unlock();
    const Relock relock { *this, lock, changed };
    announce (changed, asGestures);
}

void FxProcessor::squareParameterTree (const ChangedParameters& changed)
{
    for (auto* parameter : changed)
    {
        const float value = parameter->convertFrom0to1 (parameter->getValue());
        auto* raw = valueTreeState.getRawParameterValue (parameter->getParameterID());
        if (! juce::approximatelyEqual (raw->load(), value))
            raw->store (value);
        auto tree = parameterTree (parameter->getParameterID());
        if (tree.isValid() && ! juce::approximatelyEqual (static_cast<float> (tree.getProperty (valueId)), value))
            tree.setProperty (valueId, value, nullptr);
    }
}

void FxProcessor::applyValues (const juce::NamedValueSet& values, bool fillMissing)
{
    runBulkChange ([&] (ChangedParameters& changed) { applyValuesUnderLock (values, fillMissing, changed); }, false, true);
}

void FxProcessor::applyPageValues (const juce::NamedValueSet& values)
{
    runBulkChange ([&] (ChangedParameters& changed)
    {
        applyValuesUnderLock (values, false, changed);
        ++applySerial;
    }, true, true);
}

bool FxProcessor::loadPreset (const juce::String& kind, const juce::String& name)
{
    return applyPreset (kind, name, true);
}

bool FxProcessor::applyPreset (const juce::String& kind, const juce::String& name, bool tellHostOfProgram)
{
    PresetRecord preset;
    int program = -1;
    if (kind == "factory")
    {
        program = indexOfFactoryPreset (name);
        if (program < 0)
            return false;
        preset = factoryPresets[static_cast<size_t> (program)];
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

    runBulkChange ([&] (ChangedParameters& changed)
    {
        if (program >= 0)
            currentProgram = program;
        applyValuesUnderLock (preset.values, true, changed);
        setCurrentPreset (kind, preset.name);
    }, true, true);

    // The host's program parameter follows a load made here; JUCE's client compares it with
    // getCurrentProgram and sends the host a change only when they differ.
    if (program >= 0 && tellHostOfProgram)
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
    return true;
}

void FxProcessor::undoRedo (bool redo)
{
    runBulkChange ([&] (ChangedParameters& changed)
    {
        // Pending parameter values become part of the history before the step, and the step's
        // description is read from the history a restore would clear: both under the lock.
        flush (valueTreeState);
        const bool presetStep = (redo ? undoManager.getRedoDescription() : undoManager.getUndoDescription()) == "Preset";
        {
            const TreeFollower follower (*this, changed);
            if (redo)
                undoManager.redo();
            else
                undoManager.undo();
        }
        if (presetStep)
            ++presetSerial;
    }, true, false);
}

bool FxProcessor::canUndo() const
{
    const std::lock_guard<std::recursive_mutex> lock (stateLock);
    return undoManager.canUndo();
}

bool FxProcessor::canRedo() const
{
    const std::lock_guard<std::recursive_mutex> lock (stateLock);
    return undoManager.canRedo();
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
