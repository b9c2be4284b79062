#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace brindlow::host
{
// A VST3 bundle loaded through JUCE's VST3 hosting classes, the path a DAW takes, with the
// parameter access a command-line host needs: parameters by their plug-in ids, values by text.
class HostedPlugin
{
public:
    // Loads the first effect in the bundle. On failure returns null and sets error.
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, double sampleRate, int blockSize,
                                               juce::String& error);

    juce::AudioPluginInstance& instance() { return *plugin; }
    const juce::PluginDescription& description() const { return desc; }

    // The host number a JUCE plug-in gives the parameter id: its string hash, top bit cleared.
    static juce::String hostNumber (const juce::String& id);
    juce::AudioProcessorParameter* parameter (const juce::String& id) const;

    // Sets a parameter from the text a user types for it ("6", "8x", "off", "420"): numbers must
    // lie in the parameter's displayed range, choices and switches must name one of their states.
    // Returns an error message, empty on success.
    juce::String setFromText (const juce::String& id, const juce::String& text);

    // Selects a host program by name; false when there is none.
    bool selectProgram (const juce::String& name);

private:
    HostedPlugin (std::unique_ptr<juce::AudioPluginInstance>, juce::PluginDescription);

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::PluginDescription desc;
};

// The plug-in's user preset folder under the user's music folder.
juce::File userPresetFolder (const juce::String& maker, const juce::String& product);
} // namespace brindlow::host
