// The page's native functions called as JUCE calls them, on a real processor with HOME redirected:
// their answers, what they change, the presets object, the page log, and untrusted arguments.
#include "framework/WebEditor.h"
#include "support/TempHome.h"
#include "support/TestProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <regex>
#include <thread>

namespace
{
using testsupport::TestProcessor;
using Args = juce::Array<juce::var>;

// Each native function's name, in the order nativeFunctions() must register them; the registration
// test compares index by index, and the argument test calls each name in turn.
const char* const functionNames[] = { "defaults", "undo", "redo", "getUiState", "setUiState", "setStageSize",
                                      "setWindowWidth", "presets", "loadPreset", "savePreset", "deletePreset",
                                      "revealPresets", "applyValues", "vellLog" };

// Puts a stand-in for xdg-open first on PATH that records the address it is asked to open.
class FakeOpener
{
public:
    // PATH is read before it is changed so the destructor can put it back; createTempFile only
    // supplies an unused name, which becomes a folder below.
    FakeOpener()
        : previousPath (juce::SystemStats::getEnvironmentVariable ("PATH", {})),
          folder (juce::File::createTempFile ("brindlow-opener"))
    {
        folder.createDirectory();
        const auto script = folder.getChildFile ("xdg-open");
        // The script writes the argument to a side file and then renames it, so the record appears
        // only once it is complete and opened() cannot read half of it; printf '%s' "$1" copies
        // the argument as it is, with no trailing newline, so the record equals the path exactly.
        script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + record().getFullPathName() + ".tmp\"\nmv \""
                                    + record().getFullPathName() + ".tmp\" \"" + record().getFullPathName() + "\"\n",
                                false, false, "\n");
        script.setExecutePermission (true);
        // The folder goes first so this xdg-open is found before any other on PATH; the last
        // argument 1 overwrites the current value.
        setenv ("PATH", (folder.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    }

    // PATH is restored before the folder is deleted, so no later lookup can find a script that is
    // gone.
    ~FakeOpener()
    {
        setenv ("PATH", previousPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // What the opener was asked to open, once it ran (it runs in the background).
    juce::String opened() const
    {
        // The wait is bounded at 30 seconds, so an opener that never runs fails the caller's
        // comparison instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! record().existsAsFile() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const auto text = record().loadFileAsString();
        // The record is removed after reading, so a second opened() waits for a new run rather
        // than returning the old address.
        record().deleteFile();
        return text;
    }

private:
    juce::File record() const { return folder.getChildFile ("opened"); }

    juce::String previousPath;
    juce::File folder;
};

// Members are built in declaration order: home comes first so fx and editor are made under it, and
// functions is taken last from the finished editor.
class NativeFunctions : public testing::Test
{
protected:
    // Calls a function as JUCE does and checks that it answers exactly once, before returning.
    juce::var call (const char* name, const Args& args = {})
    {
        // The search is linear by name, and the first function with that id is used.
        for (auto& [id, function] : functions)
        {
            if (id.toString() != name)
                continue;
            int answers = 0;
            juce::var result;
            // The answer is counted only while the function runs, so an answer given later, from
            // another thread or callback, would show up here as zero.
            function (args, [&] (const juce::var& v) { ++answers; result = v; });
            EXPECT_EQ (answers, 1) << name;
            return result;
        }
        // An unknown name is a test failure, and the caller gets a void var.
        ADD_FAILURE() << "no function " << name;
        return {};
    }

    juce::StringArray userNames (const juce::var& presets)
    {
        juce::StringArray names;
        // The user entries' names are read in the order the presets object lists them, which lets
        // tests check sorting as well as membership.
        for (const auto& p : *presets["user"].getArray())
            names.add (p["name"].toString());
        return names;
    }

    juce::String logText() { return home.home().getChildFile ("Library/Logs/Test/ui.log").loadFileAsString(); }
    juce::File presetFolder() const { return fx.getUserPresetFolder(); }

    // Every preset-like file under the home folder, hidden ones included, relative to it (the
    // system's libraries may leave files of their own there).
    juce::StringArray jsonFilesUnderHome() const
    {
        juce::StringArray paths;
        // The search is recursive but does not follow links, so a link inside the home folder
        // cannot pull outside files into the list.
        for (const auto& f : home.home().findChildFiles (juce::File::findFiles, true, "*.json", juce::File::FollowSymlinks::no))
            paths.add (f.getRelativePathFrom (home.home()));
        return paths;
    }

    testsupport::TempHome home;
    TestProcessor fx;
    vell::WebEditor editor { fx };
    vell::WebEditor::NativeFunctionList functions = editor.nativeFunctions();
};

TEST_F (NativeFunctions, FourteenInRegistrationOrder)
{
    // The counts must match before indexing, or functionNames[i] could run past its end.
    ASSERT_EQ (functions.size(), std::size (functionNames));
    for (size_t i = 0; i < functions.size(); ++i)
        EXPECT_EQ (functions[i].first.toString(), functionNames[i]);
}

TEST_F (NativeFunctions, EveryFunctionAnswersOnceWhateverTheArguments)
{
    // The opener is swapped in so the revealPresets calls in the loop never start the desktop's
    // own.
    FakeOpener opener;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    juce::Array<juce::var> list { 1, "two" };
    // The var made from this object below holds it by reference count, so it needs no delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("drive", nan);
    object->setProperty ("style", juce::var (list));
    object->setProperty ("lowcut", inf);
    const juce::var anObject (object);
    // 100000 copies of the four characters make a 400000-character argument full of parent-folder
    // steps.
    const juce::String huge = juce::String::repeatedString ("../x", 100000);

    // Lists cover no arguments, void and undefined, wrong types, extreme and non-finite numbers,
    // nested arrays and objects, very long text, extra arguments and numbers outside the 32-bit
    // range.
    const Args argumentLists[] = {
        {}, { juce::var() }, { juce::var::undefined() }, { "text" }, { 1.0e300, -1.0e300 }, { nan, nan },
        { inf, -inf }, { juce::var (list) }, { anObject }, { true, false }, { huge, huge },
        { "factory", "Default", "extra", 4, anObject }, { anObject, anObject }, { -2147483648.0, 4294967296.0 },
    };
    // Fourteen names times fourteen lists gives 196 calls, each checked by call() to answer
    // exactly once.
    for (const auto* name : functionNames)
        for (const auto& args : argumentLists)
            call (name, args);

    // Whatever the page sent, the window stays within its limits and nothing left the home folder.
    EXPECT_GE (editor.getWidth(), 648);
    // Width is held between 648 and 1944; height is only bounded loosely at sixteen times the
    // widest width.
    EXPECT_LE (editor.getWidth(), 1944);
    EXPECT_GE (editor.getHeight(), 0);
    EXPECT_LE (editor.getHeight(), 1944 * 16);
    for (auto* p : fx.getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue())) << p->getName (32);
    // An even change sequence means every bulk change that began also ended, since each one adds
    // two.
    EXPECT_EQ (fx.changeSequence.load() % 2, 0);
}

TEST_F (NativeFunctions, DefaultsAreTheNormalisedDefaultsInHostOrder)
{
    // Drive is moved off its default so the answer cannot be the current values.
    fx.set ("drive", 0.9f);
    // The extra argument shows that defaults ignores what it is passed.
    const auto defaults = call ("defaults", { "ignored" });
    const auto& p = defaults.getDynamicObject()->getProperties();
    ASSERT_EQ (p.size(), fx.getParameters().size());
    for (int i = 0; i < p.size(); ++i)
    {
        // The answer's keys must follow the host's parameter order, each named by its parameter
        // ID.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (fx.getParameters()[i]);
        EXPECT_EQ (p.getName (i).toString(), parameter->getParameterID());
        EXPECT_TRUE (p.getValueAt (i).isDouble());
        EXPECT_EQ (static_cast<double> (p.getValueAt (i)), parameter->getDefaultValue()) << parameter->getParameterID();
    }
    // Bypass comes last in host order.
    EXPECT_EQ (p.getName (p.size() - 1).toString(), "bypass");
}

TEST_F (NativeFunctions, UndoAndRedoStepThroughAPresetLoad)
{
    const auto before = fx.values();
    call ("loadPreset", { "factory", "Warm Mic" });
    const auto loaded = fx.values();
    ASSERT_NE (loaded, before);

    // Undo adds one to the preset serial and two to the change sequence, one at each end of the
    // bulk change.
    const int serial = fx.presetSerial, sequence = fx.changeSequence;
    EXPECT_TRUE (call ("undo").isVoid());
    EXPECT_EQ (fx.values(), before);
    EXPECT_EQ (fx.presetSerial.load(), serial + 1);
    EXPECT_EQ (fx.changeSequence.load(), sequence + 2);
    // Redo ignores its arguments.
    EXPECT_TRUE (call ("redo", { 1, 2 }).isVoid());
    EXPECT_EQ (fx.values(), loaded);

    // Nothing left to redo: the sequence still brackets the step, the preset serial stays.
    const int serialAfter = fx.presetSerial;
    call ("redo");
    EXPECT_EQ (fx.values(), loaded);
    EXPECT_EQ (fx.presetSerial.load(), serialAfter);
    // Undo, redo and the empty redo each add two: sequence + 2 + 2 + 2 = sequence + 6.
    EXPECT_EQ (fx.changeSequence.load(), sequence + 6);
}

TEST_F (NativeFunctions, PageStateIsOpaqueText)
{
    // A fresh processor keeps an empty string as its page state.
    EXPECT_EQ (call ("getUiState"), juce::var (""));
    EXPECT_TRUE (call ("getUiState").isString());
    // Each case pairs arguments with the text kept: JSON text stays verbatim, a missing or void
    // argument stores "", 42 stores "42", and only the first of two arguments is kept.
    const std::pair<Args, const char*> cases[] = {
        { { R"({"drawer":true})" }, R"({"drawer":true})" }, { {}, "" }, { { 42 }, "42" },
        { { juce::var() }, "" }, { { "a", "b" }, "a" },
    };
    for (const auto& [args, stored] : cases)
    {
        EXPECT_TRUE (call ("setUiState", args).isVoid());
        EXPECT_EQ (call ("getUiState").toString(), stored);
        EXPECT_EQ (fx.getStateProperty ("ui").toString(), stored);
    }
    // Page state is kept outside the undo history.
    EXPECT_FALSE (fx.undoManager.canUndo());
}

TEST_F (NativeFunctions, SizingArgumentsAreReadAsNumbers)
{
    // Numbers given as text are read as numbers; at a width of 864, 864 × 1407 / 1528 ≈ 795.6
    // rounds to 796.
    call ("setStageSize", { "1528", "1407" });
    EXPECT_DOUBLE_EQ (editor.getAspect(), 1528.0 / 1407.0);
    EXPECT_EQ (editor.getHeight(), 796);
    // With the aspect now 1528/1101, 864 × 1101 / 1528 ≈ 622.5 rounds to 623.
    call ("setStageSize", { 1528, 1101 });
    EXPECT_EQ (editor.getHeight(), 623);

    struct Case { Args args; int width; };
    // A missing, non-numeric, NaN, negative or boolean width gives the 648 minimum; 1080.9 is cut
    // to 1080, and 1.0e300 is clamped to 1944.
    const Case cases[] = { { {}, 648 },         { { 1080 }, 1080 },    { { "1296" }, 1296 },
                           { { 1080.9 }, 1080 }, { { 1.0e300 }, 1944 }, { { -1.0e300 }, 648 },
                           { { std::numeric_limits<double>::quiet_NaN() }, 648 }, { { "wide" }, 648 },
                           { { true }, 648 }, { { juce::var() }, 648 } };
    for (const auto& c : cases)
    {
        call ("setWindowWidth", c.args);
        EXPECT_EQ (editor.getWidth(), c.width) << juce::JSON::toString (juce::var (c.args), true);
        // Height follows the last stage aspect: 1080 × 1101 / 1528 ≈ 778.2 gives 778.
        EXPECT_EQ (editor.getHeight(), juce::roundToInt (c.width / (1528.0 / 1101.0)));
    }
}

TEST_F (NativeFunctions, PresetsObjectListsFactoryUserCurrentKeepAndVersion)
{
    // "kick 2" must be listed before "Kick 10", so user names are sorted with numbers compared by
    // value and case ignored, not byte by byte.
    presetFolder().createDirectory();
    presetFolder().getChildFile ("Kick 10.json").replaceWithText (R"({"values":{"drive":7}})");
    presetFolder().getChildFile ("kick 2.json").replaceWithText ("{}");

    const auto presets = call ("presets", { "ignored" });
    const auto& p = presets.getDynamicObject()->getProperties();
    const char* keys[] = { "factory", "user", "current", "keep", "version" };
    // The object has exactly these five keys, in this order.
    ASSERT_EQ (p.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (p.getName (i).toString(), keys[i]);

    ASSERT_EQ (presets["factory"].size(), 25);
    EXPECT_EQ (presets["factory"][0]["name"].toString(), "Default");
    EXPECT_EQ (presets["factory"][0]["category"].toString(), "");
    EXPECT_EQ (presets["factory"][9]["name"].toString(), "Warm Mic");
    EXPECT_EQ (presets["factory"][9]["category"].toString(), "Vocals");
    EXPECT_EQ (userNames (presets), juce::StringArray ({ "kick 2", "Kick 10" }));
    EXPECT_EQ (presets["user"][0]["category"].toString(), "User");
    EXPECT_EQ (presets["current"]["kind"].toString(), "factory");
    EXPECT_EQ (presets["current"]["name"].toString(), "Default");
    // The keep list names the parameters that presets leave alone, which is why each preset
    // carries five values.
    ASSERT_EQ (presets["keep"].size(), 2);
    EXPECT_EQ (presets["keep"][0].toString(), "bypass");
    EXPECT_EQ (presets["keep"][1].toString(), "quality");
    EXPECT_EQ (presets["version"].toString(), "0.1.0");

    // Every preset carries every parameter outside the keep list, in host order, in preset form.
    const auto& values = presets["user"][1]["values"].getDynamicObject()->getProperties();
    const char* ids[] = { "style", "drive", "lowcut", "thump", "mix" };
    ASSERT_EQ (values.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (values.getName (i).toString(), ids[i]);
    EXPECT_EQ (values["style"].toString(), "Tape");
    // Drive appears in preset form as 7, not as a normalised value.
    EXPECT_EQ (static_cast<double> (values["drive"]), 7.0);
    EXPECT_TRUE (values["thump"].isBool());
    // Even the empty "{}" file yields all five values.
    EXPECT_EQ (presets["user"][0]["values"].getDynamicObject()->getProperties().size(), 5);

    // The folder is read again on every call.
    presetFolder().getChildFile ("kick 2.json").deleteFile();
    // The deleted file is gone from the next answer, so nothing is cached between calls.
    EXPECT_EQ (userNames (call ("presets")), juce::StringArray ({ "Kick 10" }));
}

TEST_F (NativeFunctions, LoadPresetAnswersWithThePresetsObjectFoundOrNot)
{
    const auto loaded = call ("loadPreset", { "factory", "Warm Mic" });
    EXPECT_EQ (loaded["current"]["name"].toString(), "Warm Mic");
    EXPECT_EQ (fx.parameter ("style").getCurrentValueAsText(), "Tube");
    // Warm Mic is at factory index 9, and loading it selects program 9.
    EXPECT_EQ (fx.getCurrentProgram(), 9);

    const auto before = fx.values();
    const int sequence = fx.changeSequence, serial = fx.presetSerial;
    // An unknown name, a name in the wrong case, no arguments and a missing name each change
    // nothing: values, sequence and serial stay, and the answer still names Warm Mic as current.
    for (const auto& args : { Args { "factory", "No Such Preset" }, Args { "factory", "warm mic" }, Args {}, Args { "user" } })
    {
        const auto answer = call ("loadPreset", args);
        EXPECT_EQ (answer["factory"].size(), 25);
        EXPECT_EQ (answer["current"]["name"].toString(), "Warm Mic");
        EXPECT_FALSE (answer.hasProperty ("saved"));
    }
    EXPECT_EQ (fx.values(), before);
    EXPECT_EQ (fx.changeSequence.load(), sequence);
    EXPECT_EQ (fx.presetSerial.load(), serial);
}

TEST_F (NativeFunctions, SavePresetAddsTheSavedName)
{
    fx.set ("drive", 0.8f);
    // Surrounding spaces are trimmed from the name.
    const auto saved = call ("savePreset", { "  My Kick  " });
    EXPECT_EQ (saved["saved"].toString(), "My Kick");
    // "saved" is added as a sixth key, after the five the presets object always has.
    EXPECT_EQ (saved.getDynamicObject()->getProperties().getName (5).toString(), "saved");
    EXPECT_EQ (userNames (saved), juce::StringArray ({ "My Kick" }));
    EXPECT_EQ (saved["current"]["kind"].toString(), "user");
    EXPECT_EQ (saved["current"]["name"].toString(), "My Kick");
    // The normalised 0.8 set above is saved in preset form as 8.0.
    EXPECT_EQ (static_cast<double> (saved["user"][0]["values"]["drive"]), 8.0);

    for (const auto& args : { Args { "   " }, Args {}, Args { "???" } })
    {
        const auto answer = call ("savePreset", args);
        EXPECT_TRUE (answer["saved"].isString());
        EXPECT_EQ (answer["saved"].toString(), "");
        EXPECT_EQ (userNames (answer), juce::StringArray ({ "My Kick" }));
    }
}

TEST_F (NativeFunctions, PresetNamesFromThePageStayInsideThePresetFolder)
{
    // Two files outside the preset folder, one in the home folder and one beside the preset tree,
    // must be neither overwritten nor deleted.
    const auto victim = home.home().getChildFile ("victim.json");
    victim.replaceWithText ("{}");
    home.home().getChildFile ("Music/Tarrowind/victim.json").create();

    // Names with parent steps, the home shorthand, an absolute path, backslashes, reserved device
    // names and control bytes.
    const char* names[] = { "../victim", "../../victim", "../../../victim", "~/victim", "/tmp/brindlow-escape",
                            "..", ".", "a/../../b", "..\\..\\victim", "CON", "nul", "\x01\x02" };
    for (const char* name : names)
    {
        // Each name is saved and then deleted, so both paths of name handling are exercised.
        call ("savePreset", { name });
        call ("deletePreset", { name });
    }
    call ("savePreset", { "kept" });
    // Every JSON file under home must lie in the preset folder or be one of the two files made
    // above.
    for (const auto& path : jsonFilesUnderHome())
        EXPECT_TRUE (path.startsWith ("Music/Tarrowind/Test/Presets/") || path == "victim.json"
                     || path == "Music/Tarrowind/victim.json")
            << path;
    EXPECT_TRUE (victim.existsAsFile());
    EXPECT_TRUE (home.home().getChildFile ("Music/Tarrowind/victim.json").existsAsFile());
    // The absolute name must not produce a file outside home either.
    EXPECT_FALSE (juce::File ("/tmp/brindlow-escape.json").exists());
    // An ordinary name still saves normally after all the rejected ones.
    EXPECT_TRUE (presetFolder().getChildFile ("kept.json").existsAsFile());
}

TEST_F (NativeFunctions, DeletePresetAnswersWithTheListAfterIt)
{
    call ("savePreset", { "Snare" });
    call ("savePreset", { "Kick" });
    const auto values = fx.values();

    auto answer = call ("deletePreset", { "Snare" });
    EXPECT_EQ (userNames (answer), juce::StringArray ({ "Kick" }));
    // With Snare gone, the last saved preset, Kick, stays current.
    EXPECT_EQ (answer["current"]["name"].toString(), "Kick");

    answer = call ("deletePreset", { "Kick" });
    EXPECT_TRUE (userNames (answer).isEmpty());
    EXPECT_EQ (answer["current"]["kind"].toString(), "factory");
    // Deleting the current preset makes factory Default current again without changing any
    // parameter.
    EXPECT_EQ (answer["current"]["name"].toString(), "Default");
    EXPECT_EQ (fx.values(), values);

    // A missing name still answers with the whole presets object.
    answer = call ("deletePreset", {});
    EXPECT_EQ (answer["factory"].size(), 25);
}

TEST_F (NativeFunctions, ApplyValuesIsOneBulkChangeOnlyWithAnObject)
{
    // Drive is a plain value, style is matched without regard to case, quality and bypass are on
    // the keep list, and nothing names no parameter; none of these may fail the call.
    auto* object = new juce::DynamicObject();
    object->setProperty ("drive", 7.5);
    object->setProperty ("style", "triode");
    object->setProperty ("quality", "8x");
    object->setProperty ("bypass", true);
    object->setProperty ("nothing", 1);
    const juce::var values (object);

    const auto before = fx.values();
    EXPECT_TRUE (call ("applyValues", { values }).isVoid());
    EXPECT_EQ (fx.parameter ("drive").getCurrentValueAsText(), "7.5");
    EXPECT_EQ (fx.parameter ("style").getCurrentValueAsText(), "Triode");
    // The keep-list parameters stay as they were.
    EXPECT_EQ (fx.parameter ("quality").getValue(), before[4]);
    EXPECT_EQ (fx.parameter ("bypass").getValue(), 0.0f);
    // Mix, missing from the object, keeps its value instead of going to its default.
    EXPECT_EQ (fx.parameter ("mix").getValue(), before[5]);
    // The whole object is one bulk change: the sequence goes from 0 to 2, the apply serial to 1,
    // and one undo step named "Preset" is made.
    EXPECT_EQ (fx.changeSequence.load(), 2);
    EXPECT_EQ (fx.applySerial.load(), 1);
    EXPECT_EQ (fx.undoManager.getUndoDescription(), "Preset");
    fx.undoRedo (false);
    EXPECT_EQ (fx.values(), before);
    EXPECT_FALSE (fx.undoManager.canUndo());

    const int sequence = fx.changeSequence;
    juce::Array<juce::var> array { 1, 2 };
    // No arguments, text, a number, an array or void are not objects, so they change nothing and
    // add no undo step.
    for (const auto& args : { Args {}, Args { "drive" }, Args { 5 }, Args { juce::var (array) }, Args { juce::var() } })
        call ("applyValues", args);
    EXPECT_EQ (fx.changeSequence.load(), sequence);
    EXPECT_EQ (fx.applySerial.load(), 1);
    EXPECT_FALSE (fx.undoManager.canUndo());
}

TEST_F (NativeFunctions, RevealPresetsCreatesTheFolderAndHandsItToTheOpener)
{
    FakeOpener opener;
    // The folder is absent at first, so revealPresets must make it before handing it on.
    ASSERT_FALSE (presetFolder().exists());
    EXPECT_TRUE (call ("revealPresets", { "ignored" }).isVoid());
    EXPECT_TRUE (presetFolder().isDirectory());
    EXPECT_EQ (opener.opened(), presetFolder().getFullPathName());
}

TEST_F (NativeFunctions, RevealPresetsPassesAFolderNameWithShellCharactersUnchanged)
{
    FakeOpener opener;
    // The folder name holds quotes, command substitution, backticks, a variable and a semicolon;
    // the opener must get it unchanged, and no file named by the embedded commands may appear.
    const auto odd = home.home().getChildFile ("it's \"$(touch pwned)\" `touch pwned` $HOME ; x");
    odd.createDirectory();
    // HOME is changed after the fixture was built, so revealPresets must read the home folder at
    // call time.
    setenv ("HOME", odd.getFullPathName().toRawUTF8(), 1);
    call ("revealPresets");
    const auto folder = odd.getChildFile ("Music/Tarrowind/Test/Presets");
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (opener.opened(), folder.getFullPathName());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
}

TEST_F (NativeFunctions, VellLogAppendsTimeStampedLinesWithCrLf)
{
    call ("vellLog", { "hello" });
    call ("vellLog", { "two\nlines" });
    call ("vellLog", { "kept\r\nas is" });
    call ("vellLog");
    call ("vellLog", { 12.5 });

    const auto log = logText();
    // Each line starts with an ISO 8601 local time with milliseconds and either Z or an offset,
    // then one space.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) )";
    // A lone \n becomes \r\n, an existing \r\n is kept as it is, a missing argument gives an empty
    // line, and 12.5 is written as text.
    const std::regex expected ("^" + stamp + "hello\r\n" + stamp + "two\r\nlines\r\n" + stamp + "kept\r\nas is\r\n"
                               + stamp + "\r\n" + stamp + "12.5\r\n$");
    EXPECT_TRUE (std::regex_match (log.toStdString(), expected)) << log;
}

TEST_F (NativeFunctions, VellLogWritesNothingWithoutAHomeFolder)
{
    // The log file is fixed when the functions are made.
    setenv ("HOME", "/", 1);
    // With HOME at the root, new functions still answer each call but create no log folder under
    // it.
    auto rootless = editor.nativeFunctions();
    int answers = 0;
    for (auto& [id, function] : rootless)
        if (id.toString() == "vellLog")
            function ({ "lost" }, [&] (const juce::var&) { ++answers; });
    EXPECT_EQ (answers, 1);
    EXPECT_FALSE (juce::File ("/Library/Logs/Test").exists());
}
} // namespace
