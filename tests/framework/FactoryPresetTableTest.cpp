// The factory preset table as the product ships it: the 25 presets in program order with their
// names, categories and every value, kept here as a copy of its own so that an edit of the
// compiled-in list that moves, renames or changes a preset fails.
#include "framework/FxProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

// The fixture builds its processor through this factory and downcasts the result to FxProcessor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// A value as a preset holds it: a number in the parameter's unit, a toggle, a choice's text.
using Value = std::variant<double, bool, const char*>;

struct FactoryPreset
{
    const char* name;
    const char* category;
    // Only the values a preset sets. The second test expects every other parameter, apart from the
    // kept ones, to be back at its default.
    std::vector<std::pair<const char*, Value>> values; // in parameter order
};

// Position is program number: entry i must be host program i. "Default" sets nothing, so choosing
// it returns every parameter to its default.
const std::vector<FactoryPreset> table = {
    { "Default", "", {} },
    { "Smoky Kick", "Drums", { { "style", "Tube" }, { "drive", 4.5 }, { "lowcut", 32.0 }, { "thump", true }, { "tone", -1.5 }, { "highcut", 12000.0 } } },
    { "Crispy Snare", "Drums", { { "style", "Triode" }, { "drive", 5.5 }, { "punish", 1.0 }, { "lowcut", 90.0 }, { "tone", 3.0 }, { "mix", 0.8 }, { "output", -0.3 } } },
    { "Greasy Room", "Drums", { { "style", "Pentode" }, { "drive", 6.0 }, { "punish", 5.0 }, { "lowcut", 120.0 }, { "tone", 2.0 }, { "highcut", 9000.0 }, { "mix", 0.45 }, { "output", -0.3 } } },
    { "Drum Bus Glue", "Drums", { { "style", "Tape" }, { "drive", 4.0 }, { "tone", -1.0 }, { "highcut", 16000.0 }, { "mix", 0.7 }, { "output", -0.3 } } },
    { "Fat Bottom", "Bass", { { "style", "Transformer" }, { "drive", 5.0 }, { "lowcut", 28.0 }, { "thump", true }, { "tone", -2.0 } } },
    { "Grilled DI", "Bass", { { "style", "Tube" }, { "drive", 6.0 }, { "bias", 0.25 }, { "tone", -2.5 }, { "highcut", 6000.0 } } },
    { "Sizzle Bass", "Bass", { { "style", "Pentode" }, { "drive", 6.5 }, { "punish", 3.0 }, { "lowcut", 45.0 }, { "tone", 3.5 }, { "mix", 0.6 }, { "output", 0.1 } } },
    { "Sub Safe", "Bass", { { "style", "Tape" }, { "drive", 5.0 }, { "lowcut", 150.0 }, { "tone", 1.0 }, { "mix", 0.5 } } },
    { "Warm Mic", "Vocals", { { "style", "Tube" }, { "drive", 3.0 }, { "lowcut", 80.0 }, { "tone", -1.0 }, { "highcut", 15000.0 } } },
    { "Lo-Fi Phone", "Vocals", { { "style", "Pentode" }, { "drive", 5.0 }, { "punish", 2.0 }, { "lowcut", 420.0 }, { "highcut", 3400.0 }, { "steep", true } } },
    { "Radio Shout", "Vocals", { { "style", "Triode" }, { "drive", 6.5 }, { "punish", 2.0 }, { "lowcut", 180.0 }, { "tone", 2.5 }, { "highcut", 7000.0 }, { "mix", 0.85 }, { "output", -0.3 } } },
    { "Breathy Air", "Vocals", { { "style", "Tape" }, { "drive", 3.5 }, { "lowcut", 100.0 }, { "tone", 4.0 }, { "mix", 0.6 } } },
    { "Jukebox Crunch", "Guitar & Keys", { { "style", "Tube" }, { "drive", 7.0 }, { "punish", 2.0 }, { "lowcut", 90.0 }, { "tone", 1.0 }, { "highcut", 8000.0 } } },
    { "Tube Crunch", "Guitar & Keys", { { "style", "Triode" }, { "drive", 6.0 }, { "bias", 0.3 }, { "lowcut", 70.0 }, { "highcut", 10000.0 } } },
    { "Rhodes Warmer", "Guitar & Keys", { { "style", "Transformer" }, { "drive", 4.0 }, { "tone", -2.0 }, { "highcut", 11000.0 }, { "mix", 0.8 }, { "output", -0.4 } } },
    { "Fuzzy Organ", "Guitar & Keys", { { "style", "Pentode" }, { "drive", 7.5 }, { "punish", 4.0 }, { "bias", -0.3 }, { "lowcut", 60.0 }, { "highcut", 7500.0 } } },
    { "Tape Sheen", "Mix Bus", { { "style", "Tape" }, { "drive", 2.0 }, { "tone", 0.5 } } },
    { "Bus Warmth", "Mix Bus", { { "style", "Transformer" }, { "drive", 2.5 }, { "tone", -0.5 } } },
    { "Just a Pinch", "Mix Bus", { { "style", "Tube" }, { "drive", 1.5 }, { "mix", 0.5 } } },
    { "Master Glue", "Mix Bus", { { "style", "Tape" }, { "drive", 3.0 }, { "tone", -0.5 }, { "highcut", 18000.0 }, { "mix", 0.75 } } },
    { "Deep Fried", "Wild", { { "style", "Pentode" }, { "drive", 9.0 }, { "punish", 8.0 }, { "bias", 0.5 }, { "lowcut", 150.0 }, { "tone", 4.0 }, { "highcut", 6000.0 } } },
    { "Burnt Toast", "Wild", { { "style", "Triode" }, { "drive", 8.0 }, { "punish", 6.0 }, { "bias", -0.6 }, { "tone", -4.0 }, { "highcut", 4500.0 }, { "steep", true } } },
    { "Grease Fire", "Wild", { { "style", "Tube" }, { "drive", 10.0 }, { "punish", 10.0 }, { "lowcut", 60.0 }, { "thump", true }, { "tone", 2.0 }, { "mix", 0.7 }, { "output", -0.3 } } },
    { "Broken Jukebox", "Wild", { { "style", "Transformer" }, { "drive", 8.5 }, { "punish", 7.0 }, { "bias", 0.8 }, { "lowcut", 300.0 }, { "highcut", 2800.0 }, { "steep", true } } },
};

// The value a preset names for a parameter, if it names one.
const Value* namedValue (const FactoryPreset& preset, const juce::String& id)
{
    // A linear search that returns the first entry whose name equals id.
    for (const auto& [name, value] : preset.values)
        if (id == name)
            return &value;
    // Null means the preset leaves this parameter at its default.
    return nullptr;
}

juce::String describe (const Value& v)
{
    // Used only in failure messages. Numbers and toggles print bare and texts print quoted.
    if (const auto* d = std::get_if<double> (&v))
        return juce::String (*d);
    if (const auto* b = std::get_if<bool> (&v))
        return *b ? "true" : "false";
    return juce::String ("\"") + std::get<const char*> (v) + "\"";
}

// The stored value holds the same thing in the same form: a number (not a toggle or a text), a
// toggle, or the choice's text as the parameter lists it.
testing::AssertionResult sameValue (const juce::var& stored, const Value& expected)
{
    // The variant's alternative chooses the check. The type tests make a toggle or text fail a
    // number entry even if it would convert to the same value, and a number must be an int, int64
    // or double var equal to it exactly.
    const bool same = std::visit ([&] (const auto& e)
    {
        using T = std::decay_t<decltype (e)>;
        if constexpr (std::is_same_v<T, double>)
            return (stored.isInt() || stored.isInt64() || stored.isDouble()) && static_cast<double> (stored) == e;
        else if constexpr (std::is_same_v<T, bool>)
            return stored.isBool() && static_cast<bool> (stored) == e;
        else
            return stored.isString() && stored.toString() == e;
    }, expected);
    if (same)
        return testing::AssertionSuccess();
    // The stored var is printed as JSON so that its kind shows alongside its value.
    return testing::AssertionFailure() << "holds " << juce::JSON::toString (stored, true) << ", expected " << describe (expected);
}

class FactoryPresetTable : public testing::Test
{
protected:
    // Looks up the parameter by id in the processor's value-tree state.
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *fx->valueTreeState.getParameter (id); }

    // Every parameter a preset may set, moved away from its default, so that a program that
    // forgets to reset one shows.
    void moveEverythingAwayFromItsDefault()
    {
        // Each parameter is pushed to the opposite side of 0.5 from its normalised default, for
        // example from a default of 0.3 to 0.9, so that none starts at its default. Kept ids and
        // parameters that are not ranged are left alone.
        for (auto* p : fx->getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged != nullptr && ! fx->keepIds.contains (ranged->getParameterID()))
                ranged->setValueNotifyingHost (ranged->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
        }
    }

    // The parameter holds the value as the host sees it.
    testing::AssertionResult holds (const juce::String& id, const Value& expected)
    {
        auto& p = parameter (id);
        // The normalised value in 0..1, as the host reads it.
        const float value = p.getValue();
        if (const auto* number = std::get_if<double> (&expected))
        {
            // Within the float rounding of the parameter's own mapping (logarithmic for the cuts).
            const double real = p.convertFrom0to1 (value);
            // The tolerance is 1e-4 × max(1, |expected|). A highcut of 12000 may be off by 1.2,
            // while a drive of 4.5 may be off by only 1e-4.
            if (std::abs (real - *number) <= 1.0e-4 * std::max (1.0, std::abs (*number)))
                return testing::AssertionSuccess();
            return testing::AssertionFailure() << id << " is " << real << ", expected " << *number;
        }
        if (const auto* on = std::get_if<bool> (&expected))
        {
            // A toggle counts as on when its normalised value is above 0.5.
            if ((value > 0.5f) == *on)
                return testing::AssertionSuccess();
            return testing::AssertionFailure() << id << " is " << p.getText (value, 64) << ", expected " << describe (expected);
        }
        // A choice is compared by its displayed text, for example "Tube".
        if (p.getText (value, 64) == std::get<const char*> (expected))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << id << " is " << p.getText (value, 64) << ", expected " << describe (expected);
    }

    // gtest builds a fresh fixture for each test, so each test starts with a new processor.
    std::unique_ptr<vell::FxProcessor> fx { dynamic_cast<vell::FxProcessor*> (createPluginFilter()) };
};

TEST_F (FactoryPresetTable, HoldsEveryPresetInOrderWithItsNameCategoryAndValues)
{
    // ASSERT, so the indexing into fx->factoryPresets below stays in range.
    ASSERT_EQ (fx->factoryPresets.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& expected = table[i];
        const auto& record = fx->factoryPresets[i];
        // Tags every failure in this iteration with the preset's index and name.
        SCOPED_TRACE (juce::String ("preset ") + juce::String (static_cast<int> (i)) + " " + expected.name);
        EXPECT_EQ (record.name, expected.name);
        EXPECT_EQ (record.category, expected.category);
        // Exactly the named values, in parameter order, nothing more.
        ASSERT_EQ (record.values.size(), static_cast<int> (expected.values.size()));
        for (size_t k = 0; k < expected.values.size(); ++k)
        {
            const auto& [id, value] = expected.values[k];
            // Checked by position, so the stored names must appear in the same order as the table.
            EXPECT_EQ (record.values.getName (static_cast<int> (k)).toString(), id);
            // Looked up by name, and checked for both kind and value by sameValue.
            EXPECT_TRUE (sameValue (record.values[id], value)) << id;
        }
    }
    // Exactly these two ids, in this order, are exempt from what a preset sets.
    EXPECT_EQ (fx->keepIds, juce::StringArray ({ "bypass", "quality" }));
}

TEST_F (FactoryPresetTable, EachHostProgramSetsItsPresetAndReturnsEverythingElseToItsDefault)
{
    // The kept parameters keep whatever the user chose.
    parameter ("quality").setValueNotifyingHost (1.0f);
    parameter ("bypass").setValueNotifyingHost (1.0f);

    // Program 0 is current at the start and choosing it again changes nothing, so it goes last.
    ASSERT_EQ (fx->getNumPrograms(), static_cast<int> (table.size()));
    // Programs 1 to 24 run first and program 0 runs last.
    std::vector<int> programs;
    for (int i = 1; i < static_cast<int> (table.size()); ++i)
        programs.push_back (i);
    programs.push_back (0);

    for (int program : programs)
    {
        const auto& preset = table[static_cast<size_t> (program)];
        SCOPED_TRACE (juce::String ("program ") + juce::String (program) + " " + preset.name);
        EXPECT_EQ (fx->getProgramName (program), preset.name);

        // Before every selection, so that a program which fails to reset any parameter leaves it
        // off its default, where the check below sees it.
        moveEverythingAwayFromItsDefault();
        fx->setCurrentProgram (program);
        EXPECT_EQ (fx->getCurrentProgram(), program);
        EXPECT_EQ (fx->getPresetName(), preset.name);

        for (auto* p : fx->getParameters())
        {
            // The reference cast throws if a parameter is not ranged, and gtest reports that as a
            // failure.
            auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*p);
            const auto id = ranged.getParameterID();
            if (fx->keepIds.contains (id))
                continue;
            // A named parameter must hold the preset's value. Any other must be within 1e-6 of its
            // normalised default.
            if (const auto* value = namedValue (preset, id))
                EXPECT_TRUE (holds (id, *value));
            else
                EXPECT_NEAR (ranged.getValue(), ranged.getDefaultValue(), 1.0e-6f) << id << " is not back at its default";
        }
        // Exact equality, since nothing should have touched the kept parameters.
        EXPECT_EQ (parameter ("quality").getValue(), 1.0f);
        EXPECT_EQ (parameter ("bypass").getValue(), 1.0f);
    }
}
} // namespace
