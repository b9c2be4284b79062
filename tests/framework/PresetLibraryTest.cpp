// Factory presets and user preset files on a real file system (HOME redirected per test).
#include "framework/FxProcessor.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// home is declared before fx, so the redirected home exists before the processor is built, and the
// processor is destroyed before home is.
class PresetLibrary : public testing::Test
{
protected:
    juce::String text (const char* id)
    {
        auto* p = fx->valueTreeState.getParameter (id);
        return p->getText (p->getValue(), 64);
    }

    // Uses the same text parsing a host's text entry would, so values are in display units: "40"
    // for mix means 40 %.
    void set (const char* id, const char* textValue)
    {
        auto* p = fx->valueTreeState.getParameter (id);
        p->setValueNotifyingHost (p->getValueForText (textValue));
    }

    // Lists the folder through the processor on every call; the listing test relies on that to see
    // files added and removed between calls.
    juce::StringArray userNames()
    {
        juce::StringArray names;
        for (const auto& p : fx->getUserPresets())
            names.add (p.name);
        return names;
    }

    // A fresh home has no presets folder, so it is created first. replaceWithText overwrites any
    // earlier file of that name.
    juce::File writeUserFile (const juce::String& fileName, const juce::String& content)
    {
        home.presets().createDirectory();
        const auto file = home.presets().getChildFile (fileName);
        file.replaceWithText (content);
        return file;
    }

    testsupport::TempHome home;
    std::unique_ptr<vell::FxProcessor> fx { dynamic_cast<vell::FxProcessor*> (createPluginFilter()) };
};

// Default comes first, with no category and no values. No factory preset names quality or
// autogain.
TEST_F (PresetLibrary, FactoryListHoldsTheTwentyFivePresetsInOrder)
{
    const std::pair<const char*, const char*> expected[] = {
        { "Default", "" }, { "Smoky Kick", "Drums" }, { "Crispy Snare", "Drums" }, { "Greasy Room", "Drums" },
        { "Drum Bus Glue", "Drums" }, { "Fat Bottom", "Bass" }, { "Grilled DI", "Bass" }, { "Sizzle Bass", "Bass" },
        { "Sub Safe", "Bass" }, { "Warm Mic", "Vocals" }, { "Lo-Fi Phone", "Vocals" }, { "Radio Shout", "Vocals" },
        { "Breathy Air", "Vocals" }, { "Jukebox Crunch", "Guitar & Keys" }, { "Tube Crunch", "Guitar & Keys" },
        { "Rhodes Warmer", "Guitar & Keys" }, { "Fuzzy Organ", "Guitar & Keys" }, { "Tape Sheen", "Mix Bus" },
        { "Bus Warmth", "Mix Bus" }, { "Just a Pinch", "Mix Bus" }, { "Master Glue", "Mix Bus" },
        { "Deep Fried", "Wild" }, { "Burnt Toast", "Wild" }, { "Grease Fire", "Wild" }, { "Broken Jukebox", "Wild" } };
    ASSERT_EQ (fx->factoryPresets.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_EQ (fx->factoryPresets[i].name, expected[i].first);
        EXPECT_EQ (fx->factoryPresets[i].category, expected[i].second);
        EXPECT_FALSE (fx->factoryPresets[i].values.contains ("quality"));
        EXPECT_FALSE (fx->factoryPresets[i].values.contains ("autogain"));
    }
    EXPECT_EQ (fx->factoryPresets[0].values.size(), 0);

    // Keys stand in parameter order, with the table's values.
    const auto& phone = fx->factoryPresets[10].values;
    const char* keys[] = { "style", "drive", "punish", "lowcut", "highcut", "steep" };
    ASSERT_EQ (phone.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (phone.getName (i).toString(), keys[i]);
    EXPECT_EQ (phone["style"].toString(), "Pentode");
    EXPECT_EQ ((double) phone["lowcut"], 420.0);
    EXPECT_TRUE (phone["steep"].isBool());
    // Index 23 is "Grease Fire".
    const auto& fire = fx->factoryPresets[23].values;
    EXPECT_EQ ((double) fire["drive"], 10.0);
    EXPECT_EQ ((double) fire["output"], -0.3);
    EXPECT_TRUE ((bool) fire["thump"]);
    EXPECT_EQ (fx->keepIds, juce::StringArray ({ "bypass", "quality" }));
}

// Every parameter the preset does not name goes back to its default: punish to 0, mix to 100, and
// autogain back to On although it was set Off. quality and bypass are in keepIds, so they keep 8x
// and On.
TEST_F (PresetLibrary, LoadingResetsWhatThePresetDoesNotNameAndNeverTouchesKeptParameters)
{
    set ("punish", "7");
    set ("mix", "40");
    set ("autogain", "Off");
    set ("quality", "8x");
    set ("bypass", "On");
    ASSERT_TRUE (fx->loadPreset ("factory", "Smoky Kick"));

    const std::pair<const char*, const char*> expected[] = {
        { "style", "Tube" }, { "drive", "4.5" }, { "punish", "0.0" }, { "bias", "0.00" }, { "lowcut", "32" },
        { "thump", "On" }, { "tone", "-1.5" }, { "highcut", "12000" }, { "steep", "Off" }, { "autogain", "On" },
        { "mix", "100.0" }, { "output", "0.0" }, { "quality", "8x" }, { "bypass", "On" } };
    for (auto [id, value] : expected)
        EXPECT_EQ (text (id), value) << id;
    // 1 is Smoky Kick's index in the factory list.
    EXPECT_EQ (fx->currentProgram.load(), 1);
    EXPECT_EQ (fx->getPresetKind(), "factory");
    EXPECT_EQ (fx->getPresetName(), "Smoky Kick");
}

// Choice names match case-insensitively ("tube" gives Tube), and the unknown "Fuzz" gives Tape.
// Numbers are clamped to the range: drive 25 gives 10, and lowcut 5 gives 20. true and false give
// the top and bottom, and text uses its leading number ("5 dB" gives 5, "word" gives 0). A toggle
// turns on at 0.7 and stays off at 0.2. mix takes a fraction, so 0.5 shows as 50.0. NaN and
// infinity give the default: 3.0 for drive and 0.0 for output. 1e39, beyond float range, still
// clamps to 10.
TEST_F (PresetLibrary, PresetValuesConvertByParameterKind)
{
    struct Case { const char* id; juce::var value; const char* shown; };
    const Case cases[] = {
        { "style", "tube", "Tube" },          { "style", "Fuzz", "Tape" },    { "style", 2.6, "Triode" },
        { "drive", 25.0, "10.0" },            { "drive", -3.0, "0.0" },       { "drive", true, "10.0" },
        { "drive", false, "0.0" },            { "drive", "5 dB", "5.0" },     { "drive", "word", "0.0" },
        { "thump", 0.7, "On" },               { "thump", 0.2, "Off" },        { "thump", "word", "Off" },
        { "lowcut", 420, "420" },             { "lowcut", 5, "20" },          { "mix", 0.5, "50.0" },
        { "drive", std::numeric_limits<double>::quiet_NaN(), "3.0" },
        { "output", std::numeric_limits<double>::infinity(), "0.0" },
        { "drive", 1.0e39, "10.0" },          { "drive", -1.0e300, "0.0" },
    };
    for (const auto& c : cases)
    {
        auto* p = fx->valueTreeState.getParameter (c.id);
        const float normalised = vell::FxProcessor::toNormalisedValue (*p, c.value);
        EXPECT_EQ (p->getText (normalised, 64), c.shown) << c.id << " " << c.value.toString();
    }
}

// The name is trimmed before saving, and the file uses CRLF line ends and records the plugin name,
// an integer version 1, and the 12 values in parameter order. Those 12 are all 14 parameters
// except the kept bypass and quality, so autogain is saved.
TEST_F (PresetLibrary, SavedPresetsListAndLoadBack)
{
    set ("style", "Triode");
    set ("drive", "6.3");
    set ("lowcut", "333");
    set ("thump", "On");
    set ("mix", "42.5");
    EXPECT_EQ (fx->savePreset ("  My Kick  "), "My Kick");
    EXPECT_EQ (fx->getPresetKind(), "user");
    EXPECT_EQ (fx->getPresetName(), "My Kick");

    const auto file = home.presets().getChildFile ("My Kick.json");
    ASSERT_TRUE (file.existsAsFile());
    const auto content = file.loadFileAsString();
    EXPECT_TRUE (content.contains ("\r\n"));
    const auto json = juce::JSON::parse (content);
    EXPECT_EQ (json["plugin"].toString(), "Brindlow");
    EXPECT_TRUE (json["version"].isInt());
    EXPECT_EQ ((int) json["version"], 1);
    auto* values = json["values"].getDynamicObject();
    ASSERT_NE (values, nullptr);
    const char* keys[] = { "style", "drive", "punish", "bias", "lowcut", "thump", "tone", "highcut", "steep", "autogain", "mix", "output" };
    ASSERT_EQ (values->getProperties().size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (values->getProperties().getName (i).toString(), keys[i]);
    EXPECT_EQ (json["values"]["style"].toString(), "Triode");
    EXPECT_NEAR ((double) json["values"]["mix"], (double) 0.425f, 1e-15); // four decimals, in single precision
    EXPECT_TRUE (json["values"]["thump"].isBool());

    // Loading Default in between moves style to Tape, so the user load has something to restore.
    ASSERT_TRUE (fx->loadPreset ("factory", "Default"));
    EXPECT_EQ (text ("style"), "Tape");
    ASSERT_TRUE (fx->loadPreset ("user", "My Kick"));
    EXPECT_EQ (text ("style"), "Triode");
    EXPECT_EQ (text ("drive"), "6.3");
    EXPECT_EQ (text ("lowcut"), "333");
    EXPECT_EQ (text ("thump"), "On");
    EXPECT_EQ (text ("mix"), "42.5");
    EXPECT_EQ (fx->currentProgram.load(), 0); // user presets leave the program alone
}

// Characters that cannot stand in a file name are dropped, as with ":" and "#" in "Kick: #1", as
// are tabs and control characters. A name that ends up empty saves nothing and returns "". Device
// names CON, COM1-9 and LPT1-9 are refused in any case and with any extension, but COM0 and
// Console pass. "." and ".." are refused, and slashes and backslashes are dropped, so
// "../../escape" saves as "....escape" inside the folder. The 71-character name comes back as its
// first 63 characters.
TEST_F (PresetLibrary, SaveNamesAreCleanedAndStayInTheFolder)
{
    struct Case { juce::String requested; juce::String saved; };
    const Case cases[] = {
        { "Kick: #1", "Kick 1" },
        { "???", "" },
        { "", "" },
        { "   ", "" },
        { juce::String::repeatedString ("a", 63) + " bcdefgh", juce::String::repeatedString ("a", 63) },
        { "Tab\there\x01", "Tabhere" },
        { "CON", "" },
        { "con.backup", "" },
        { "Com7", "" },
        { "LPT1", "" },
        { "COM0", "COM0" },
        { "Console", "Console" },
        { "~evil", "~evil" },
        { "..", "" },
        { ".", "" },
        { "../../escape", "....escape" },
        { "/etc/passwd", "etcpasswd" },
        { "a\\b", "ab" },
    };
    for (const auto& c : cases)
    {
        // Every file under the temporary home is compared before and after. Once the expected
        // preset is removed from the new list nothing may remain, so no save writes outside the
        // folder or under a second name.
        const auto before = home.allFiles();
        EXPECT_EQ (fx->savePreset (c.requested), c.saved) << c.requested;
        auto after = home.allFiles();
        if (c.saved.isNotEmpty())
        {
            // Joined by hand: getChildFile would read a leading "~" as the home folder.
            const juce::File file (home.presets().getFullPathName() + "/" + c.saved + ".json");
            EXPECT_TRUE (file.existsAsFile()) << c.requested;
            after.removeString (file.getRelativePathFrom (home.home()));
        }
        for (const auto& path : before)
            after.removeString (path);
        EXPECT_TRUE (after.isEmpty()) << c.requested << " also wrote " << after.joinIntoString (", ");
    }
}

// A second save under the same name overwrites the file: the list has one entry, and it holds the
// later drive of 9.
TEST_F (PresetLibrary, SavingUnderAnExistingNameReplacesTheFile)
{
    set ("drive", "1");
    ASSERT_EQ (fx->savePreset ("Same"), "Same");
    set ("drive", "9");
    ASSERT_EQ (fx->savePreset ("Same"), "Same");
    EXPECT_EQ (userNames(), juce::StringArray ({ "Same" }));
    EXPECT_EQ ((double) fx->getUserPresets()[0].values["drive"], 9.0);
}

// "kick 2" sorts before "Kick 10" because the numbers are compared as numbers and case is ignored.
// Added and deleted files show up without any refresh call.
TEST_F (PresetLibrary, ListingIsNaturalCaseInsensitiveAndReReadEveryTime)
{
    writeUserFile ("Kick 10.json", "{}");
    writeUserFile ("kick 2.json", "{}");
    writeUserFile ("Snare.json", "{}");
    EXPECT_EQ (userNames(), juce::StringArray ({ "kick 2", "Kick 10", "Snare" }));

    writeUserFile ("Added.json", R"({"values":{"drive":2}})");
    EXPECT_EQ (userNames(), juce::StringArray ({ "Added", "kick 2", "Kick 10", "Snare" }));
    home.presets().getChildFile ("Snare.json").deleteFile();
    EXPECT_EQ (userNames(), juce::StringArray ({ "Added", "kick 2", "Kick 10" }));
}

// Skipped files: anything that is not a JSON object, empty text, a 2 << 20 = 2097152-character
// padded object, a non-.json file, a folder named .json, and invalid UTF-8. Accepted: a bare
// object, a byte-order mark, a dot inside the name, and a different plugin name and version.
TEST_F (PresetLibrary, FilesThatAreNotPresetsAreSkipped)
{
    writeUserFile ("Array.json", "[1, 2, 3]");
    writeUserFile ("Empty.json", "");
    writeUserFile ("Prose.json", "just words");
    writeUserFile ("Number.json", "42");
    writeUserFile ("Huge.json", "{\"values\":{}, \"pad\":\"" + juce::String::repeatedString ("x", 2 << 20) + "\"}");
    writeUserFile ("Not a preset.txt", "{}");
    home.presets().getChildFile ("Folder.json").createDirectory();
    {
        const char bad[] = "{\"values\":{\"drive\":\xff\xfe 4}}";
        // sizeof - 1 leaves out the array's terminating NUL, so the file holds just the JSON
        // bytes.
        home.presets().getChildFile ("Bad UTF8.json").replaceWithData (bad, sizeof bad - 1);
    }
    writeUserFile ("Bare.json", "{}");
    writeUserFile ("My.Kick.json", "{\"values\":{\"style\":\"Tube\"}}");
    writeUserFile ("Other.json", R"({"plugin":"Something Else","version":7,"values":{"drive":8}})");
    {
        const char marked[] = "\xef\xbb\xbf{\"values\":{\"drive\":1}}"; // a byte-order mark from an editor
        home.presets().getChildFile ("Marked.json").replaceWithData (marked, sizeof marked - 1);
    }

    EXPECT_EQ (userNames(), juce::StringArray ({ "Bare", "Marked", "My.Kick", "Other" }));

    set ("drive", "9");
    ASSERT_TRUE (fx->loadPreset ("user", "Bare"));
    EXPECT_EQ (text ("drive"), "3.0"); // an empty preset returns everything to its default
    // The plugin name and version in "Other" do not stop its values from loading.
    ASSERT_TRUE (fx->loadPreset ("user", "Other"));
    EXPECT_EQ (text ("drive"), "8.0");
    ASSERT_TRUE (fx->loadPreset ("user", "My.Kick"));
    EXPECT_EQ (text ("style"), "Tube");
    // A file that is not listed cannot be loaded either.
    EXPECT_FALSE (fx->loadPreset ("user", "Array"));
}

// The name is matched exactly as given, not cleaned first, so deleting "Kick #1" leaves "Kick
// 1.json" alone. A second delete, a missing name, a path that leaves the folder, and a folder
// named .json all return false.
TEST_F (PresetLibrary, DeletingRemovesOnlyTheFileOfExactlyThatName)
{
    writeUserFile ("Kick 1.json", "{}");
    writeUserFile ("Kick #1.json", "{}");
    EXPECT_TRUE (fx->deletePreset ("Kick #1"));
    EXPECT_TRUE (home.presets().getChildFile ("Kick 1.json").existsAsFile());
    EXPECT_FALSE (fx->deletePreset ("Kick #1"));
    EXPECT_FALSE (fx->deletePreset ("Missing"));
    EXPECT_FALSE (fx->deletePreset ("../Presets/Kick 1"));

    home.presets().getChildFile ("Folder.json").createDirectory();
    EXPECT_FALSE (fx->deletePreset ("Folder"));
    EXPECT_TRUE (home.presets().getChildFile ("Folder.json").isDirectory());
}

// Deleting a preset that is not current changes neither the current name nor presetSerial.
// Deleting the current one makes factory Default current and adds one to presetSerial, but drive
// keeps 7.0 because no values are loaded.
TEST_F (PresetLibrary, DeletingTheCurrentUserPresetMakesDefaultCurrentWithoutChangingSound)
{
    set ("drive", "7");
    ASSERT_EQ (fx->savePreset ("Mine"), "Mine");
    ASSERT_EQ (fx->savePreset ("Other"), "Other");
    const int serial = fx->presetSerial;

    EXPECT_TRUE (fx->deletePreset ("Mine")); // not current
    EXPECT_EQ (fx->getPresetName(), "Other");
    EXPECT_EQ (fx->presetSerial.load(), serial);

    EXPECT_TRUE (fx->deletePreset ("Other"));
    EXPECT_EQ (fx->getPresetKind(), "factory");
    EXPECT_EQ (fx->getPresetName(), "Default");
    EXPECT_EQ (fx->presetSerial.load(), serial + 1);
    EXPECT_EQ (text ("drive"), "7.0");
}

TEST_F (PresetLibrary, WithoutAMusicFolderPresetsAreUnavailable)
{
    // The user's folder settings name the file-system root as the music folder.
    home.home().getChildFile (".config").createDirectory();
    home.home().getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_MUSIC_DIR=\"/\"\n");
    // Guards the setup: unless JUCE reads the redirected settings as the root, the rest would test
    // a real music folder.
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::userMusicDirectory).isRoot());

    // With no usable folder, listing is empty, saving returns "", deleting fails, and nothing of
    // that name appears at the file-system root.
    EXPECT_EQ (fx->getUserPresetFolder(), juce::File());
    EXPECT_TRUE (fx->getUserPresets().empty());
    EXPECT_EQ (fx->savePreset ("Anything"), "");
    EXPECT_FALSE (fx->deletePreset ("Anything"));
    EXPECT_FALSE (juce::File ("/Tarrowind").exists());
}
} // namespace
