// Reading the parameter snapshot: indices held to their tables, non-finite values defaulted.
#include "EngineSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace brindlow;

// The same list is passed as both the raw values and the fallback defaults, so each test changes
// only the entries it is about.
SettingValues defaults()
{
    return { 0, 3, 0, 0, 20, 0, 0, 20000, 0, 1, 1, 1, 0 };
}

TEST (EngineSettings, DefaultsGiveTheDefaultSnapshot)
{
    EngineSettings s;
    readSettingValues (defaults(), defaults(), s);
    EXPECT_EQ (s.style, 0);
    EXPECT_EQ (s.drive, 3.0f);
    EXPECT_EQ (s.lowcut, 20.0f);
    EXPECT_EQ (s.highcut, 20000.0f);
    EXPECT_TRUE (s.autogain);
    EXPECT_FALSE (s.thump);
    EXPECT_EQ (s.quality, 1);
    EXPECT_EQ (s.mix, 1.0f);
}

TEST (EngineSettings, ChoiceIndicesStayInsideTheirTables)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { float raw; int style, quality; };
    // Each raw value goes to both style and quality: finite values are truncated and clamped (1.7
    // gives 1, 4.99 and 7 give style 4 and quality 2, -3 gives 0), and NaN or infinities fall back
    // to the defaults (style 0, quality 1).
    const Case cases[] = { { 4.0f, 4, 2 }, { 2.0f, 2, 2 }, { 4.99f, 4, 2 }, { 1.7f, 1, 1 }, { 7.0f, 4, 2 },
                           { 1e30f, 4, 2 }, { -3.0f, 0, 0 }, { nan, 0, 1 }, { inf, 0, 1 }, { -inf, 0, 1 } };
    for (const auto& c : cases)
    {
        auto raw = defaults();
        raw[styleSetting] = c.raw;
        raw[qualitySetting] = c.raw;
        EngineSettings s;
        readSettingValues (raw, defaults(), s);
        EXPECT_EQ (s.style, c.style) << c.raw;
        EXPECT_EQ (s.quality, c.quality) << c.raw;
    }
}

TEST (EngineSettings, NonFiniteNumbersTakeTheirDefaults)
{
    auto raw = defaults();
    raw[driveSetting] = std::numeric_limits<float>::quiet_NaN();
    raw[outputSetting] = -std::numeric_limits<float>::infinity();
    raw[thumpSetting] = std::numeric_limits<float>::quiet_NaN();
    // A finite mix passes through unchanged while its non-finite neighbours take defaults.
    raw[mixSetting] = 0.25f;
    EngineSettings s;
    readSettingValues (raw, defaults(), s);
    EXPECT_EQ (s.drive, 3.0f);
    // Negative infinity falls back to the default output of 0, not to a clamped extreme.
    EXPECT_EQ (s.output, 0.0f);
    EXPECT_FALSE (s.thump);
    EXPECT_EQ (s.mix, 0.25f);
}
} // namespace
