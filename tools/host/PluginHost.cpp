/*
 * Loads a VST3 plug-in from a bundle and addresses its parameters by the plug-in's string IDs,
 * turned into the numbers the hosted parameters report. setFromText accepts either a state's
 * displayed name or a number. Numbers are checked against the plug-in's own displayed range and
 * then handed to the plug-in's text parser. selectProgram and userPresetFolder support choosing
 * presets by name.
 */
#include "PluginHost.h"

#include <cmath>

namespace brindlow::host
{
namespace
{
// Parses a whole number, optionally followed by the parameter's unit label.
bool parseNumber (juce::String text, const juce::String& label, double& value)
{
    // Example: with label "dB", " -6 dB " becomes "-6" and parses to -6. "-6 dBx" fails, because
    // strtod must consume the whole text.
    text = text.trim();
    if (label.isNotEmpty() && text.endsWithIgnoreCase (label))
        text = text.dropLastCharacters (label.length()).trimEnd();
    if (text.isEmpty())
        return false;
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    value = std::strtod (utf8.c_str(), &end);
    return end != nullptr && *end == 0 && std::isfinite (value);
}

// A switch is either boolean or discrete with exactly two steps.
bool isSwitch (const juce::AudioProcessorParameter& p) { return p.isBoolean() || (p.isDiscrete() && p.getNumSteps() == 2); }
} // namespace

HostedPlugin::HostedPlugin (std::unique_ptr<juce::AudioPluginInstance> p, juce::PluginDescription d)
    : plugin (std::move (p)), desc (std::move (d))
{
}

std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, double sampleRate, int blockSize,
                                                  juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no plug-in at " + bundle.getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST3 effect found in " + bundle.getFullPathName();
        return nullptr;
    }

    // Only the first type found in the bundle is used. The creation call may fill error itself, so
    // the generic message only fills in an empty one.
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        if (error.isEmpty())
            error = "the plug-in could not be created";
        return nullptr;
    }
    return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (instance), *types[0]));
}

juce::String HostedPlugin::hostNumber (const juce::String& id)
{
    // Example: a hash of -5 becomes 4294967291 as unsigned, and masking to 31 bits gives
    // "2147483643".
    return juce::String (static_cast<juce::uint32> (id.hashCode()) & 0x7fffffffu);
}

juce::AudioProcessorParameter* HostedPlugin::parameter (const juce::String& id) const
{
    const auto number = hostNumber (id);
    for (auto* p : plugin->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == number)
                return p;
    return nullptr;
}

juce::String HostedPlugin::setFromText (const juce::String& id, const juce::String& text)
{
    auto* p = parameter (id);
    if (p == nullptr)
        return "unknown parameter \"" + id + "\"";

    const auto wanted = text.trim();
    if (p->isDiscrete() || p->isBoolean())
    {
        // Switches and choices: the text must name one of the states the plug-in shows.
        const int states = std::max (2, p->getNumSteps());
        juce::StringArray names;
        for (int i = 0; i < states; ++i)
        {
            const float value = static_cast<float> (i) / static_cast<float> (states - 1);
            const auto name = p->getText (value, 64);
            names.add (name);
            // The words off/0/false and on/1/true match only the first two states of a switch, on
            // top of the displayed names.
            const bool onOff = isSwitch (*p)
                               && ((i == 0 && (wanted.equalsIgnoreCase ("off") || wanted == "0" || wanted.equalsIgnoreCase ("false")))
                                   || (i == 1 && (wanted.equalsIgnoreCase ("on") || wanted == "1" || wanted.equalsIgnoreCase ("true"))));
            if (name.equalsIgnoreCase (wanted) || onOff)
            {
                p->setValueNotifyingHost (value);
                return {};
            }
        }
        return "\"" + text + "\" is not a value of " + id + " (" + names.joinIntoString (", ") + ")";
    }

    double number = 0.0, low = 0.0, high = 0.0;
    const auto label = p->getLabel();
    if (! parseNumber (wanted, label, number))
        return "\"" + text + "\" is not a number for " + id;
    // The range comes from the texts the plug-in shows at 0 and 1, parsed back. The swap covers a
    // parameter whose text falls as its value rises.
    if (! parseNumber (p->getText (0.0f, 64), label, low) || ! parseNumber (p->getText (1.0f, 64), label, high))
        return "the range of " + id + " is unknown";
    if (low > high)
        std::swap (low, high);
    // Example: a range of 20 to 20000 allows about 0.02 beyond either end.
    const double tolerance = 1.0e-6 * std::max (1.0, high - low);
    if (number < low - tolerance || number > high + tolerance)
        return "\"" + text + "\" is out of range for " + id + " (" + juce::String (low) + " to " + juce::String (high)
               + (label.isNotEmpty() ? " " + label : juce::String()) + ")";

    p->setValueNotifyingHost (p->getValueForText (juce::String (number, 6)));
    return {};
}

bool HostedPlugin::selectProgram (const juce::String& name)
{
    // The first program with an exactly equal, case-sensitive name is chosen.
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        if (plugin->getProgramName (i) == name)
        {
            plugin->setCurrentProgram (i);
            return true;
        }
    return false;
}

juce::File userPresetFolder (const juce::String& maker, const juce::String& product)
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
        .getChildFile (maker)
        .getChildFile (product)
        .getChildFile ("Presets");
}
} // namespace brindlow::host
