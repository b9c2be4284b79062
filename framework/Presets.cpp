// Factory and user preset lists: parsing, the user folder, listing, saving and deleting.
#include "FxProcessor.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace vell
{
namespace
{
constexpr int maxNameLength = 64;

// A preset file is a few hundred bytes; anything far larger is not one, and reading it whole on
// the message thread would stall the editor.
constexpr juce::int64 maxPresetFileSize = 1 << 20;

// The file's text when it is a plausible preset file: not too large, valid UTF-8.
std::optional<juce::String> presetText (const juce::File& file)
{
    if (file.getSize() > maxPresetFileSize)
        return std::nullopt;
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes)
        || ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()))
        return std::nullopt;
    auto* data = static_cast<const char*> (bytes.getData());
    int size = (int) bytes.getSize();
    if (size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0) // a byte-order mark from a hand edit
        data += 3, size -= 3;
    return juce::String::fromUTF8 (data, size);
}

// Names that Windows reserves for devices, also when followed by an extension ("CON.json").
bool isDeviceName (const juce::String& name)
{
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    static const juce::StringArray devices { "CON", "PRN", "AUX", "NUL" };
    if (devices.contains (stem))
        return true;
    return stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT"))
           && stem.getLastCharacter() >= '1' && stem.getLastCharacter() <= '9';
}

// One pass: appending character by character rescans the string each time, which takes minutes
// on a name of a few hundred thousand characters from the page.
juce::String withoutControlCharacters (const juce::String& text)
{
    static const juce::String controls = []
    {
        juce::String s;
        for (juce::juce_wchar c = 1; c < 0x20; ++c)
            s += juce::String::charToString (c);
        return s + juce::String::charToString (0x7f);
    }();
    return text.removeCharacters (controls);
}

// The preset file for a name, built as a direct child of the folder. JUCE's getChildFile reads a
// leading "~" as the home folder and resolves "..", so the path is joined by hand and the result
// checked to sit in the folder.
juce::File presetFile (const juce::File& folder, const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
        return {};
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + name + ".json");
    return file.getParentDirectory() == folder && file.getFileName() == name + ".json" ? file : juce::File();
}
} // namespace

juce::NamedValueSet FxProcessor::valuesFromVar (const juce::var& object)
{
    if (auto* o = object.getDynamicObject())
        return o->getProperties();
    return {};
}

void FxProcessor::parseFactoryPresets (const juce::String& json)
{
    const auto root = juce::JSON::parse (json);

    if (auto* keep = root["keep"].getArray())
        for (const auto& id : *keep)
            keepIds.addIfNotAlreadyThere (id.toString());

    if (auto* presets = root["presets"].getArray())
        for (const auto& preset : *presets)
            factoryPresets.push_back ({ preset["name"].toString(), preset["category"].toString(),
                                        valuesFromVar (preset["values"]) });
}

juce::File FxProcessor::getUserPresetFolder() const
{
    // Without a music folder there is no preset folder: never build one at the file-system root.
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    if (music == juce::File() || music.isRoot())
        return {};
    return music.getChildFile ("Tarrowind").getChildFile (pluginName).getChildFile ("Presets");
}

std::vector<PresetRecord> FxProcessor::getUserPresets() const
{
    std::vector<PresetRecord> presets;
    const auto folder = getUserPresetFolder();
    if (folder == juce::File())
        return presets;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        const auto text = presetText (file);
        if (! text)
            continue;
        // JUCE counts arrays as objects too; a preset's root is an object proper.
        const auto root = juce::JSON::parse (*text);
        if (root.getDynamicObject() == nullptr)
            continue;
        presets.push_back ({ file.getFileNameWithoutExtension(), "User", valuesFromVar (root["values"]) });
    }

    std::sort (presets.begin(), presets.end(),
               [] (const PresetRecord& a, const PresetRecord& b) { return a.name.compareNatural (b.name) < 0; });
    return presets;
}

int FxProcessor::indexOfFactoryPreset (const juce::String& name) const
{
    for (size_t i = 0; i < factoryPresets.size(); ++i)
        if (factoryPresets[i].name == name)
            return static_cast<int> (i);
    return -1;
}

juce::String FxProcessor::savePreset (const juce::String& requestedName)
{
    auto name = juce::File::createLegalFileName (withoutControlCharacters (requestedName).trim());
    name = name.substring (0, maxNameLength).trim();
    if (name.isEmpty() || isDeviceName (name))
        return {};

    const auto folder = getUserPresetFolder();
    const auto file = presetFile (folder, name);
    if (folder == juce::File() || file == juce::File())
        return {};
    folder.createDirectory();

    auto* object = new juce::DynamicObject();
    object->setProperty ("plugin", pluginName);
    object->setProperty ("version", 1);
    object->setProperty ("values", currentValues());
    const juce::var preset (object);

    if (! file.replaceWithText (juce::JSON::toString (preset), false, false, "\r\n"))
        return {};

    setCurrentPreset ("user", name);
    return name;
}

bool FxProcessor::deletePreset (const juce::String& name)
{
    // Only the listed file of exactly this name: a cleaned form of the name could be another preset.
    const auto folder = getUserPresetFolder();
    const auto file = presetFile (folder, name);
    if (folder == juce::File() || file == juce::File() || ! file.existsAsFile() || ! file.deleteFile())
        return false;

    if (getPresetKind() == "user" && getPresetName() == name)
        setCurrentPreset ("factory", factoryPresets.empty() ? juce::String ("Default") : factoryPresets.front().name);
    return true;
}

juce::var FxProcessor::presetToVar (const PresetRecord& preset) const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", preset.name);
    object->setProperty ("category", preset.category);
    object->setProperty ("values", fullValues (preset));
    return juce::var (object);
}
} // namespace vell
