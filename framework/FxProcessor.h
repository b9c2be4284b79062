#pragma once

#include "Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vell
{
// One preset: values maps parameter ids to the preset form of a value (a choice by its text, a
// toggle as a boolean, any other parameter as a number in its own unit).
struct PresetRecord
{
    juce::String name;
    juce::String category;
    juce::NamedValueSet values;
};

// The maker's effect base: owns everything the host sees (buses, parameters with "bypass",
// presets, programs, state, undo) and drives a product's DSP engine through four hooks.
class FxProcessor : public juce::AudioProcessor
{
public:
    FxProcessor (std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters, juce::String name,
                 double tailSeconds);
    ~FxProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Engine hooks.
    // Called by prepareToPlay with the scratch block size; sets the final latency with setLatencySamples.
    virtual void prepareDsp (double sampleRate, int blockSize) = 0;
    // Called once per chunk with two channels referring to the host's samples; replaces them with the wet signal.
    virtual void processDsp (juce::AudioBuffer<float>& stereoChunk) = 0;
    // Called by reset and after a chunk with non-finite output; must not allocate or lock.
    virtual void resetDsp() {}
    // Called by the editor before it sends "levels"; a product may add fields.
    virtual void addLevelFields (juce::DynamicObject& levels) { juce::ignoreUnused (levels); }

    //==============================================================================
    // Presets (user files, factory list).
    void parseFactoryPresets (const juce::String& json);
    juce::File getUserPresetFolder() const;
    std::vector<PresetRecord> getUserPresets() const;
    int indexOfFactoryPreset (const juce::String& name) const;
    juce::String savePreset (const juce::String& requestedName);
    bool deletePreset (const juce::String& name);
    juce::var presetToVar (const PresetRecord& preset) const;
    static juce::NamedValueSet valuesFromVar (const juce::var& object);

    // Preset application and undo.
    juce::String getPresetKind() const;
    juce::String getPresetName() const;
    void setCurrentPreset (const juce::String& kind, const juce::String& name);
    void applyValues (const juce::NamedValueSet& values, bool fillMissing);
    // The page's bulk value set: applyValues without filling in, as one bulk change that moves applySerial.
    void applyPageValues (const juce::NamedValueSet& values);
    bool loadPreset (const juce::String& kind, const juce::String& name);
    void undoRedo (bool redo);
    // Undo availability for the page, read under the state lock (a restore clears the history).
    bool canUndo() const;
    bool canRedo() const;
    static float toNormalisedValue (const juce::RangedAudioParameter& parameter, const juce::var& value);
    static juce::var toPresetForm (const juce::RangedAudioParameter& parameter, float normalised);
    juce::var currentValues() const;
    juce::var fullValues (const PresetRecord& preset) const;

    // State properties that are not parameters ("presetKind", "presetName", "ui"); the lock keeps
    // them consistent with a state save or restore on another thread.
    juce::var getStateProperty (const juce::Identifier& name) const;
    void setStateProperty (const juce::Identifier& name, const juce::var& value);

    // A sequence-lock read for the audio thread: runs read() and reports whether it saw no bulk
    // change (the sequence even before and unchanged after, and no change still being told to the
    // host). Never waits.
    template <typename Read>
    bool readConsistently (Read&& read) const
    {
        const int sequence = changeSequence.load();
        if ((sequence & 1) != 0 || changesInProgress.load() != 0)
            return false;
        read();
        return changesInProgress.load() == 0 && changeSequence.load() == sequence;
    }

    // Increments changeSequence when it goes out of scope, so a bulk change always closes its
    // bracket, also when it is left by an exception.
    struct BumpChangeSequence
    {
        std::atomic<int>& sequence;
        ~BumpChangeSequence() { ++sequence; }
    };

    //==============================================================================
    std::vector<PresetRecord> factoryPresets;
    juce::StringArray keepIds;
    std::atomic<int> presetSerial { 0 };
    std::atomic<int> changeSequence { 0 };
    std::atomic<int> applySerial { 0 };
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState valueTreeState;
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<int> currentProgram { 0 };
    juce::String pluginName;
    double tailSeconds;
    bool firstChunk = true;
    juce::AudioBuffer<float> dryScratch;
    std::vector<std::vector<float>> dryDelay;
    int dryWriteIndex = 0;
    bool bypassed = false;
    bool snapshotTaken = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassRamp;

private:
    using ChangedParameters = std::vector<juce::RangedAudioParameter*>;
    class TreeFollower;

    void settleBypass();
    static void raisePeak (std::atomic<float>& peak, float value);
    std::vector<juce::RangedAudioParameter*> presetParameters() const;

    // Bulk changes set their values under the state lock and tell the host and the page once it
    // is released: JUCE's VST3 client calls the host's performEdit synchronously from a parameter
    // change, and a host may hold a lock of its own there that its state-saving thread holds while
    // it waits for ours. setValues runs under the lock (inside the change-sequence bracket when
    // bracketed) and lists the parameters it set quietly.
    void runBulkChange (const std::function<void (ChangedParameters&)>& setValues, bool bracketed, bool asGestures);
    void squareParameterTree (const ChangedParameters& changed);
    juce::ValueTree savedCopyOfParameters() const;
    bool applyPreset (const juce::String& kind, const juce::String& name, bool tellHostOfProgram);
    void applyValuesUnderLock (const juce::NamedValueSet& values, bool fillMissing, ChangedParameters& changed);
    void setQuietly (juce::RangedAudioParameter& parameter, float normalised, juce::UndoManager* undo);
    void settleRestoredValues (juce::ValueTree& tree, ChangedParameters& changed);
    static void announce (const ChangedParameters& changed, bool asGestures);
    juce::ValueTree parameterTree (const juce::String& id) const;
    bool isCurrentPreset (const juce::String& kind, const juce::String& name) const;
    bool programIsCurrentPreset (int program) const;

    juce::RangedAudioParameter* bypassParameter = nullptr;
    std::atomic<float>* bypassValue = nullptr;

    // Guards the state tree, the undo history and the values of a bulk change against a save or
    // restore on a host thread, so that each sees or makes one whole change. Never taken on the
    // audio thread, and never held while the host is called.
    mutable std::recursive_mutex stateLock;
    // Bulk changes under way, from their first value until the host has been told of them (read
    // by the audio thread), and how many of them are telling the host from the message thread
    // (guarded by stateLock).
    std::atomic<int> changesInProgress { 0 };
    int announcing = 0;

    // Host programs while the current preset is none of them (see getCurrentProgram): a restore
    // leaves its program to be published once, and the echo of that publication is no choice.
    std::atomic<bool> restoredProgramUnpublished { false };
    std::atomic<int> programEcho { -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxProcessor)
};
} // namespace vell
