#include "Smoothers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brindlow {
namespace {

constexpr float kTolerance = SnapSmoother::snapTolerance;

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
    s.coeff2 = 0.0;
    for (int i = 0; i < 20; ++i)
    {
        s.next(1.0f, kTolerance);
        ASSERT_NE(s.stage1, static_cast<double>(static_cast<float>(s.stage1))) << "choose a target whose path is not float-valued";
        EXPECT_EQ(s.stage2, static_cast<double>(static_cast<float>(s.stage1)));
    }
}

TEST(SnapSmootherTest, LandsExactlyWhenWithinToleranceAndStays)
{
    const float target = 0.25f;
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
    for (const Case c : {Case{0.999e-12, true}, Case{2e-12, false}})
    {
        SnapSmoother s = smootherAt(0.5 + c.distance, 1.0); // retention 1: the distance stays
        s.next(0.5f, 0.0f);
        EXPECT_EQ(s.stage1 == 0.5, c.snaps) << "distance " << c.distance;
    }
}

} // namespace
} // namespace brindlow
