// Parameter factories: ranges, mappings and texts in both directions.
#include "framework/Params.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namespace p = vell::param;

// One row of the display test: a factory call that builds a fresh parameter, a value in the
// parameter's own unit, and the exact text getText must give for it.
struct TextCase
{
    const char* what;
    // Each run calls this to get a new parameter, so no case sees a value left behind by another.
    std::function<std::unique_ptr<juce::RangedAudioParameter>()> make;
    float value;          // in the parameter's own unit
    const char* text;     // what getText shows for it
};

class ParameterTexts : public testing::TestWithParam<TextCase>
{
};

TEST_P (ParameterTexts, ValueShowsAsText)
{
    const auto& c = GetParam();
    auto parameter = c.make();
    // getText takes a normalised value, so the own-unit value is first mapped through
    // convertTo0to1; the check therefore covers that mapping as well as the formatting, and the
    // `what` label names the failing row.
    EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (c.value), 64), juce::String (c.text)) << c.what;
}

// Read together, the rows show the rules. lin prints exactly its decimals and rounds (0.26 at one
// decimal gives "0.3"). log with 0 decimals prints up to six significant digits, as 4472.14 and
// 141.421, the geometric middles of 1000..20000 and 20..1000, show. pct turns a fraction into
// percent at one decimal (0.125 gives "12.5"). A choice value of 2 names the third entry.
INSTANTIATE_TEST_SUITE_P (
    Factories, ParameterTexts,
    testing::Values (
        TextCase { "lin 1 decimal", [] { return p::lin ("d", "D", 0, 10, 3, "", 1); }, 3.0f, "3.0" },
        TextCase { "lin rounds", [] { return p::lin ("d", "D", 0, 10, 3, "", 1); }, 0.26f, "0.3" },
        TextCase { "lin 2 decimals, plain minus", [] { return p::lin ("b", "B", -1, 1, 0, "", 2); }, -1.0f, "-1.00" },
        TextCase { "lin keeps the sign of a small negative", [] { return p::lin ("t", "T", -12, 12, 0, "", 1); }, -0.01f, "-0.0" },
        TextCase { "log 0 decimals, six digits", [] { return p::log ("h", "H", 1000, 20000, 20000, "Hz", 0); }, 4472.136f, "4472.14" },
        TextCase { "log bottom", [] { return p::log ("h", "H", 1000, 20000, 20000, "Hz", 0); }, 1000.0f, "1000" },
        TextCase { "log top", [] { return p::log ("h", "H", 1000, 20000, 20000, "Hz", 0); }, 20000.0f, "20000" },
        TextCase { "log 0.5 of 20..1000", [] { return p::log ("l", "L", 20, 1000, 20, "Hz", 0); }, 141.42136f, "141.421" },
        TextCase { "pct shows percent", [] { return p::pct ("m", "M", 1); }, 1.0f, "100.0" },
        TextCase { "pct fraction", [] { return p::pct ("m", "M", 1); }, 0.125f, "12.5" },
        TextCase { "choice shows its name", [] { return p::choice ("q", "Q", { "2x", "4x", "8x" }, 1); }, 2.0f, "8x" },
        TextCase { "toggle on", [] { return p::toggle ("t", "T", false); }, 1.0f, "On" },
        TextCase { "toggle off", [] { return p::toggle ("t", "T", false); }, 0.0f, "Off" }));

// One row of the parsing test. The current value matters because text that does not parse to a
// finite number leaves it in place.
struct ParseCase
{
    const char* what;
    std::function<std::unique_ptr<juce::RangedAudioParameter>()> make;
    float current;   // value before the text is typed, own unit
    const char* text;
    float expected;  // own unit after
};

class ParameterParsing : public testing::TestWithParam<ParseCase>
{
};

TEST_P (ParameterParsing, TextGivesValue)
{
    const auto& c = GetParam();
    auto parameter = c.make();
    // The current value is set before parsing so that rejected text ("nan", "inf") can be seen to
    // keep it rather than move to a default.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.current));
    const float normalised = parameter->getValueForText (c.text);
    // Stops the case before a non-finite normalised value reaches convertFrom0to1.
    ASSERT_TRUE (std::isfinite (normalised)) << c.what;
    // The tolerance is relative above 1: 1e-3 times the larger of 1 and |expected|. That allows
    // 0.42 Hz around 420 and 0.001 around 0.125.
    EXPECT_NEAR (parameter->convertFrom0to1 (normalised), c.expected, 1e-3f * std::max (1.0f, std::abs (c.expected)))
        << c.what;
}

// Text beyond the range is clamped ("25" gives 10 on 0..10). Empty text and letters read as 0,
// while nan and both infinities keep the current value. On a log range, zero and negatives go to
// the bottom. pct text is read as percent and only the leading number counts, so "50%" gives 0.5.
INSTANTIATE_TEST_SUITE_P (
    Factories, ParameterParsing,
    testing::Values (
        ParseCase { "lin number", [] { return p::lin ("d", "D", 0, 10, 3, "", 1); }, 3, "6", 6 },
        ParseCase { "lin beyond the top is limited", [] { return p::lin ("d", "D", 0, 10, 3, "", 1); }, 3, "25", 10 },
        ParseCase { "lin empty text reads as 0", [] { return p::lin ("d", "D", 0, 10, 3, "", 1); }, 3, "", 0 },
        ParseCase { "lin letters read as 0", [] { return p::lin ("d", "D", 0, 10, 3, "", 1); }, 3, "abc", 0 },
        ParseCase { "lin nan keeps the value", [] { return p::lin ("d", "D", 0, 10, 3, "", 1); }, 4, "nan", 4 },
        ParseCase { "lin inf keeps the value", [] { return p::lin ("d", "D", 0, 10, 3, "", 1); }, 4, "inf", 4 },
        ParseCase { "lin -inf keeps the value", [] { return p::lin ("d", "D", 0, 10, 3, "", 1); }, 4, "-inf", 4 },
        ParseCase { "log number", [] { return p::log ("l", "L", 20, 1000, 20, "Hz", 0); }, 20, "420", 420 },
        ParseCase { "log negative goes to the bottom", [] { return p::log ("l", "L", 20, 1000, 20, "Hz", 0); }, 420, "-5", 20 },
        ParseCase { "log zero goes to the bottom", [] { return p::log ("l", "L", 20, 1000, 20, "Hz", 0); }, 420, "0", 20 },
        ParseCase { "log nan keeps the value", [] { return p::log ("l", "L", 20, 1000, 20, "Hz", 0); }, 420, "nan", 420 },
        ParseCase { "pct number is percent", [] { return p::pct ("m", "M", 1); }, 1, "12.5", 0.125f },
        ParseCase { "pct takes the leading number", [] { return p::pct ("m", "M", 1); }, 1, "50%", 0.5f },
        ParseCase { "pct inf keeps the value", [] { return p::pct ("m", "M", 1); }, 0.3f, "inf", 0.3f },
        ParseCase { "choice by name", [] { return p::choice ("q", "Q", { "2x", "4x", "8x" }, 1); }, 1, "8x", 2 },
        ParseCase { "toggle by text", [] { return p::toggle ("t", "T", false); }, 0, "On", 1 }));

// The log mapping is log(v / min) / log(max / min). On 20..1000 the value 100 gives log 5 / log
// 50, about 0.411, and 0.5 maps back to 20 * sqrt 50, about 141.42. 5000 is above the top and
// clamps to 1, and NaN maps to 0.
TEST (LogMapping, FollowsTheLogarithm)
{
    auto parameter = p::log ("l", "L", 20, 1000, 20, "Hz", 0);
    EXPECT_NEAR (parameter->convertTo0to1 (100.0f), std::log (5.0) / std::log (50.0), 1e-6);
    EXPECT_NEAR (parameter->convertFrom0to1 (0.5f), 20.0 * std::sqrt (50.0), 1e-3);
    EXPECT_FLOAT_EQ (parameter->convertTo0to1 (5000.0f), 1.0f);
    EXPECT_FLOAT_EQ (parameter->convertTo0to1 (std::nanf ("")), 0.0f);
}

// A stored 0.5 already reads back as 1, 0.3 reads as 0, and NaN reads as 0, so getValue only ever
// returns the two exact values.
TEST (BooleanParameter, ReadsBackExactlyZeroOrOne)
{
    auto parameter = p::toggle ("t", "T", false);
    const std::pair<float, float> cases[] = { { 0.3f, 0.0f }, { 0.5f, 1.0f }, { 0.7f, 1.0f }, { 0.0f, 0.0f },
                                              { 1.0f, 1.0f }, { std::nanf (""), 0.0f } };
    for (auto [stored, expected] : cases)
    {
        parameter->setValueNotifyingHost (stored);
        EXPECT_EQ (parameter->getValue(), expected) << "stored " << stored;
    }
}

// All five factories give version hint 1. lin and log take the label passed in, pct always labels
// itself "%", and choice and toggle have none.
TEST (Factories, LabelsAndVersionHints)
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> all;
    all.push_back (p::lin ("a", "A", 0, 1, 0, "dB", 1));
    all.push_back (p::log ("b", "B", 20, 1000, 20, "Hz", 0));
    all.push_back (p::pct ("c", "C", 1));
    all.push_back (p::choice ("d", "D", { "x", "y" }, 0));
    all.push_back (p::toggle ("e", "E", true));
    const char* labels[] = { "dB", "Hz", "%", "", "" };
    for (size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ (all[i]->getVersionHint(), 1);
        EXPECT_EQ (all[i]->getLabel(), juce::String (labels[i]));
    }
    // all[4] is the toggle created with true, so its normalised default is exactly 1.
    EXPECT_EQ (all[4]->getDefaultValue(), 1.0f);
}
} // namespace
