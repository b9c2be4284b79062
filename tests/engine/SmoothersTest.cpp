/*
 * Tests SnapSmoother, two cascaded one-pole stages held in double. Each stage moves by (stage -
 * target) * coefficient + target, the second stage follows the first rounded to float, and both
 * stages are set to the target once the output and the first stage are each within the tolerance.
 * The tests check the jump at coefficient zero, agreement with a reference recursion, the float
 * coupling, when snapping does and does not happen, and that the shortcut a settled smoother takes
 * gives exactly the bits of the full update.
 */
#include "Smoothers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace brindlow {
namespace {

constexpr float kTolerance = SnapSmoother::snapTolerance;

// Builds a smoother at value with both stages' coefficients set to coefficient; some tests then
// change coeff1 or coeff2 directly to separate the stages.
SnapSmoother smootherAt(double value, double coefficient)
{
    SnapSmoother s;
    s.setValue(value);
    s.setCoefficients(coefficient);
    return s;
}

TEST(SnapSmootherTest, ZeroCoefficientsJumpToTheTarget)
{
    SnapSmoother s = smootherAt(-3.0, 0.0);
    EXPECT_EQ(s.next(0.37f, kTolerance), 0.37f);
    EXPECT_EQ(s.stage1, static_cast<double>(0.37f));
    EXPECT_EQ(s.stage2, static_cast<double>(0.37f));
}

TEST(SnapSmootherTest, FollowsTwoCascadedOnePoles)
{
    // exp(-1/60), about 0.9835. r1 and r2 replay the two stages in double, and 2e-7 allows for the
    // float rounding between the stages and of the output.
    const double c = std::exp(-1.0 / (3000.0 * 0.02));
    SnapSmoother s = smootherAt(0.0, c);
    double r1 = 0.0, r2 = 0.0;
    for (int i = 0; i < 200; ++i)
    {
        r1 = (r1 - 1.0) * c + 1.0;
        r2 = (r2 - r1) * c + r1;
        ASSERT_NEAR(s.next(1.0f, kTolerance), r2, 2e-7) << "step " << i;
    }
}

TEST(SnapSmootherTest, SecondStageFollowsTheFirstAsAFloat)
{
    SnapSmoother s = smootherAt(0.0, 0.9);
    // With coeff2 at zero the second stage becomes its input on every step, so it shows exactly
    // the float-rounded first stage.
    s.coeff2 = 0.0;
    for (int i = 0; i < 20; ++i)
    {
        s.next(1.0f, kTolerance);
        // Guards the test's premise: if the first stage happened to be float-valued, the equality
        // below would hold trivially.
        ASSERT_NE(s.stage1, static_cast<double>(static_cast<float>(s.stage1))) << "choose a target whose path is not float-valued";
        EXPECT_EQ(s.stage2, static_cast<double>(static_cast<float>(s.stage1)));
    }
}

TEST(SnapSmootherTest, LandsExactlyWhenWithinToleranceAndStays)
{
    const float target = 0.25f;
    // Starting 0.5e-6 from the target lies within kTolerance, so the first step sets both stages
    // to the target and later steps keep them there.
    SnapSmoother s = smootherAt(target + 0.5e-6, 0.99);
    EXPECT_EQ(s.next(target, kTolerance), target);
    EXPECT_EQ(s.stage1, static_cast<double>(target));
    EXPECT_EQ(s.stage2, static_cast<double>(target));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(s.next(target, kTolerance), target);
}

TEST(SnapSmootherTest, OutputFarFromTheTargetNeverSnapsEvenWhenTheFirstStageArrived)
{
    SnapSmoother s = smootherAt(0.0, 0.0);
    s.coeff2 = 0.9; // the first stage jumps to the target, the output is still a tenth of the way
    // The output moves 1 - 0.9 of the way from 0. Snapping is refused because the output is far
    // from 1, even though stage1 already equals 1.
    EXPECT_FLOAT_EQ(s.next(1.0f, kTolerance), 0.1f);
    EXPECT_EQ(s.stage1, 1.0);
}

TEST(SnapSmootherTest, KeepsApproachingWhileFartherThanTolerance)
{
    const float target = 0.25f;
    SnapSmoother s = smootherAt(target + 2e-6, 0.5);
    s.coeff1 = 1.0; // hold the first stage 2e-6 away
    for (int i = 0; i < 50; ++i)
    {
        // The output approaches the target, but stage1 stays 2e-6 away, which is more than
        // kTolerance, so the snap condition fails on every step.
        const float out = s.next(target, kTolerance);
        EXPECT_NE(out, target);
        EXPECT_NE(s.stage1, static_cast<double>(target));
    }
}

TEST(SnapSmootherTest, StagesSnapOnlyWithinTheRelativeLimitWhenToleranceIsZero)
{
    struct Case
    {
        double distance;
        bool snaps;
    };
    // The per-stage limit is 1e-12 times max(|target|, 1), which is 1e-12 for a target of 0.5. At
    // 0.999e-12 the stage snaps; at 2e-12 it does not. A tolerance of zero rules out the output
    // snap, so only this limit acts.
    for (const Case c : {Case{0.999e-12, true}, Case{2e-12, false}})
    {
        SnapSmoother s = smootherAt(0.5 + c.distance, 1.0); // retention 1: the distance stays
        s.next(0.5f, 0.0f);
        EXPECT_EQ(s.stage1 == 0.5, c.snaps) << "distance " << c.distance;
    }
}

// A smoother settled on its target takes a shortcut; the bits must be those of the full steps,
// written out here as they stand without it. Settled and nearly settled states, signed zeros,
// denormals, huge and infinite targets and stages, NaN stages, every tolerance the engine uses.
TEST(SnapSmootherTest, SettledShortcutGivesTheBitsOfTheFullSteps)
{
    // Reference update with no shortcut: step stage1 and snap it within the relative limit, step
    // stage2 toward stage1 rounded to float and snap it likewise, then set both to the target when
    // the output and stage1 are each nearer than the tolerance. With a NaN distance every
    // comparison is false, so nothing snaps.
    const auto fullSteps = [](SnapSmoother& s, float target, float tolerance) {
        const double d = target;
        s.stage1 = (s.stage1 - d) * s.coeff1 + d;
        if (std::max(std::fabs(d), 1.0) * 1e-12 >= std::fabs(s.stage1 - d))
            s.stage1 = d;
        const double f = static_cast<double>(static_cast<float>(s.stage1));
        s.stage2 = (s.stage2 - f) * s.coeff2 + f;
        if (std::max(std::fabs(f), 1.0) * 1e-12 >= std::fabs(s.stage2 - f))
            s.stage2 = f;
        const float out = static_cast<float>(s.stage2);
        if (tolerance > std::fabs(out - target) && static_cast<double>(tolerance) > std::fabs(s.stage1 - d))
        {
            s.stage1 = d;
            s.stage2 = d;
            return target;
        }
        return out;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float targets[] = {0.0f,   -0.0f, 1.0f,  -3.5f, 1e-40f, -1e-42f, 3e38f, std::numeric_limits<float>::max(),
                             float(inf), -float(inf), 9.0f};
    // 11 × 7 × 7 × 4 × 2 gives 4312 starting states. Each one is stepped three times, so a state
    // that settles on the first step is also checked on the shortcut steps that follow.
    for (const float target : targets)
        for (const double stage1 : {double(target), -double(target), 0.0, -0.0, double(target) + 1e-13, inf, nan})
            for (const double stage2 : {double(target), -double(target), 0.0, -0.0, 2.0, -inf, nan})
                for (const double coefficient : {0.0, 0.5, 0.999, 1.0})
                    for (const float tolerance : {kTolerance, 0.0f})
                    {
                        SnapSmoother got;
                        got.setCoefficients(coefficient);
                        got.stage1 = stage1;
                        got.stage2 = stage2;
                        // A copy made before any step, so both smoothers start from identical bits
                        // and coefficients.
                        SnapSmoother want = got;
                        for (int step = 0; step < 3; ++step)
                        {
                            const float out = got.next(target, tolerance);
                            const float expected = fullSteps(want, target, tolerance);
                            // Compares raw bits rather than values, so a difference in the sign of
                            // zero or in a NaN payload also fails the test.
                            ASSERT_TRUE(std::bit_cast<std::uint32_t>(out) == std::bit_cast<std::uint32_t>(expected)
                                        && std::bit_cast<std::uint64_t>(got.stage1)
                                               == std::bit_cast<std::uint64_t>(want.stage1)
                                        && std::bit_cast<std::uint64_t>(got.stage2)
                                               == std::bit_cast<std::uint64_t>(want.stage2))
                                << "target " << target << ", stages " << stage1 << " " << stage2 << ", coefficient "
                                << coefficient << ", tolerance " << tolerance << ", step " << step << ": " << out
                                << " vs " << expected;
                        }
                    }
}

} // namespace
} // namespace brindlow
