/*
 * Checks how the prepared SIMD level is chosen. Each BRINDLOW_SIMD value in the table must give
 * its listed level: a known lower-case name gives that level, capped at what the processor runs,
 * while unset, empty, wrongly cased or unknown names give the processor's own level. A level
 * forced through ScopedSimdLevel must win while it lives, still capped, and then give way to the
 * environment's choice again.
 */
#include "SimdLevel.h"

#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brindlow {
namespace {

// The lower of the requested and supported levels, going by the enum's integer order; for example,
// asking for avx512 on a processor that stops at avx2 gives avx2.
SimdLevel capped(SimdLevel level)
{
    return static_cast<int>(level) < static_cast<int>(supportedSimdLevel()) ? level : supportedSimdLevel();
}

// Restores BRINDLOW_SIMD as the test found it.
class SimdEnvironment
{
public:
    // Saves the variable only if it is set, so the destructor either puts that string back or
    // removes the variable, rather than leaving the last case's setting in the process.
    SimdEnvironment()
    {
        if (const char* v = std::getenv("BRINDLOW_SIMD"))
            saved = v;
    }
    ~SimdEnvironment()
    {
        if (saved)
            setenv("BRINDLOW_SIMD", saved->c_str(), 1);
        else
            unsetenv("BRINDLOW_SIMD");
    }

private:
    std::optional<std::string> saved;
};

TEST(SimdLevelTest, EnvironmentChoosesAndATestHookOverridesNeverBeyondTheProcessor)
{
    SimdEnvironment restore;
    struct Case
    {
        const char* value; // null: unset
        SimdLevel level;
    };
    const Case cases[] = {{nullptr, supportedSimdLevel()},  {"scalar", SimdLevel::scalar},
                          {"sse2", capped(SimdLevel::sse2)}, {"avx2", capped(SimdLevel::avx2)},
                          {"AVX2", supportedSimdLevel()},    {"", supportedSimdLevel()},
                          {"avx512", capped(SimdLevel::avx512)}, {"avx1024", supportedSimdLevel()}};
    for (const Case& c : cases)
    {
        if (c.value)
            setenv("BRINDLOW_SIMD", c.value, 1);
        else
            unsetenv("BRINDLOW_SIMD");
        EXPECT_EQ(preparedSimdLevel(), c.level) << (c.value ? c.value : "(unset)");
        {
            // The hook overrides whatever the environment chose, yet its level is capped in the
            // same way as the environment's.
            test::ScopedSimdLevel force(SimdLevel::scalar);
            EXPECT_EQ(preparedSimdLevel(), SimdLevel::scalar);
        }
        {
            test::ScopedSimdLevel force(SimdLevel::avx2);
            EXPECT_EQ(preparedSimdLevel(), capped(SimdLevel::avx2));
        }
        {
            test::ScopedSimdLevel force(SimdLevel::avx512);
            EXPECT_EQ(preparedSimdLevel(), supportedSimdLevel());
        }
        // Leaving the hook's scope must bring back the environment's choice, not keep the forced
        // level.
        EXPECT_EQ(preparedSimdLevel(), c.level) << "after the hook";
    }
#if defined(__x86_64__)
    EXPECT_NE(supportedSimdLevel(), SimdLevel::scalar) << "every x86-64 processor has SSE2";
#endif
}

} // namespace
} // namespace brindlow
