#include "DelayRing.h"
#include "SimdTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlow {
namespace {

// A run through the ring gives the samples and leaves the ring as the same samples one call at a
// time: delays shorter than the run (read back within it), at the edge of the ring's length and
// beyond it (read modulo the ring), runs longer than the ring, and write indices at every place.
TEST(DelayRingTest, RunGivesTheSamplesOfOneCallAtATime)
{
    struct Case
    {
        int length, delay, run;
    };
    const Case cases[] = {{125, 113, 16}, {125, 113, 15}, {125, 0, 16},  {125, 5, 16},   {125, 15, 16},
                          {125, 16, 16},  {125, 112, 16}, {125, 127, 1}, {125, 128, 16}, {125, 130, 16},
                          {125, 200, 7},  {4, 1, 9},      {4, 3, 3},     {60, 63, 16},   {60, 50, 16}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("ring " + std::to_string(c.length) + ", delay " + std::to_string(c.delay) + ", run "
                     + std::to_string(c.run));
        DelayRing one, run;
        one.allocate(c.length);
        run.allocate(c.length);
        const std::vector<float> in = test::extremeSignal(4000, unsigned(c.delay + 7 * c.run));
        std::vector<float> want(in.size()), got(in.size());
        for (std::size_t at = 0; at + std::size_t(c.run) <= in.size(); at += std::size_t(c.run))
        {
            for (int i = 0; i < c.run; ++i)
                want[at + std::size_t(i)] = one.process(in[at + std::size_t(i)], c.delay);
            run.processRun(in.data() + at, got.data() + at, c.run, c.delay);
            ASSERT_EQ(run.writeIndex, one.writeIndex) << "after " << at;
        }
        EXPECT_TRUE(test::sameBits(got, want));
        EXPECT_TRUE(test::sameBits(run.storage, one.storage));
    }
}

} // namespace
} // namespace brindlow
