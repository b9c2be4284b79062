#include "SaturatorEngine.h"

#include "EngineHarness.h"
#include "SwitchLevels.h"

#include <gtest/gtest.h>

#include <functional>

namespace brindlow {
namespace {

// After an EQ change Auto Gain holds its level term on its long detectors for a while. A low cut
// that moves alone within an instance heard with Auto Gain on is carried into the measurement
// period by period, so it starts no hold; every other EQ change does, from the block it comes in.
TEST(LowCutMove, HoldsTheLevelTermOnlyWhereTheMeasurementDoesNotFollowTheMove)
{
    struct Case
    {
        const char* name;
        bool autogain;
        std::function<void(EngineSettings&)> change;
        bool held;
    };
    const Case cases[] = {
        {"low cut alone", true, [](EngineSettings& s) { s.lowcut = 300.0f; }, false},
        {"low cut with the tone", true,
         [](EngineSettings& s) {
             s.lowcut = 300.0f;
             s.tone = 3.0f;
         },
         true},
        {"low cut with the high cut", true,
         [](EngineSettings& s) {
             s.lowcut = 300.0f;
             s.highcut = 8000.0f;
         },
         true},
        {"tone alone", true, [](EngineSettings& s) { s.tone = 3.0f; }, true},
        {"low cut alone, Auto Gain off", false, [](EngineSettings& s) { s.lowcut = 300.0f; }, true},
    };
    const double fs = 48000.0;
    constexpr int block = 512;
    const int settle = 94 * block; // whole control periods, about 1 s
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSettings before;
        before.drive = 4.0f;
        before.lowcut = 100.0f;
        before.highcut = 12000.0f;
        before.autogain = c.autogain;
        EngineSettings after = before;
        c.change(after);

        test::Stereo audio = test::drumLoop(fs, settle + block);
        auto engine = test::preparedEngine(fs);
        test::render(*engine, audio, {{0, before}, {settle, after}}, [] { return block; });

        const ChannelProcessor& instance = engine->instances[engine->activeIndex];
        ASSERT_FALSE(engine->fading) << "the change must stay within the instance";
        const AutoGain& gain = instance.autoGain;
        EXPECT_EQ(gain.eqHold, c.held ? gain.eqHoldReload - block : 0);
    }
}

} // namespace
} // namespace brindlow
