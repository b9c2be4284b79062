/*
 * Checks onePoleStep's gain and slope gain three ways. First against a long-double reference that
 * switches to a power series for small c = interval/tau. Second against the exact end state of a
 * one-pole filter driven by a ramp. Third through setFollowerTimes, whose stored one-sample steps
 * must compound to the exponential of their time constants.
 */
#include "OnePole.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brindlow {
namespace {

// gain = 1 − e^(−c) and slopeGain = interval·(e^(−c) − 1 + c)/c in long double, by series
// wherever cancellation would cost digits.
struct Reference
{
    long double gain, slopeGain;
};

Reference reference(long double interval, long double tau)
{
    const long double c = interval / tau;
    long double d;
    if (c < 1.0L)
    {
        // The series is d = (e^(−c) − 1 + c)/c = c/2 − c²/6 + c³/24 − …. Each pass multiplies by
        // −c/n to reach the next term. With c < 1, 37 terms put the truncation far below long
        // double precision.
        long double term = 0.5L * c; // (−1)^n·c^(n−1)/n!, from n = 2
        d = term;
        for (int n = 3; n < 40; ++n)
        {
            term *= -c / n;
            d += term;
        }
    }
    else
    {
        d = (std::expm1(-c) + c) / c;
    }
    // gain = c(1 − d) = c − (e^(−c) − 1 + c) = 1 − e^(−c). This form avoids subtracting e^(−c)
    // from 1 when c is small.
    return {c * (1.0L - d), interval * d};
}

double relativeError(double got, long double want)
{
    return static_cast<double>(std::fabs((static_cast<long double>(got) - want) / want));
}

TEST(OnePoleStepTest, MatchesAHighPrecisionReferenceOnBothSidesOfTheBranch)
{
    struct Case
    {
        double interval, tau;
    };
    // These cases take c from 1e-8 up to 100. Several cases bracket c = 0.05: 1/20 and 0.01/0.2
    // land exactly on it, while 1/19.99, 1/19 and 0.0105/0.2 (0.0525) land just above it.
    const Case cases[] = {
        {1.0, 1e8},  {1.0, 1e4},   {0.25, 300.0}, {1.0, 20.0}, {1.0, 19.99}, {1.0, 19.0}, {0.5, 5.0},
        {1.0, 1.0},  {3.0, 0.5},   {1.0, 0.01},   {0.01, 0.2}, {0.0105, 0.2},
    };
    for (const Case& c : cases)
    {
        const OnePoleStep step = onePoleStep(c.interval, c.tau);
        const Reference want = reference(c.interval, c.tau);
        EXPECT_LT(relativeError(step.gain, want.gain), 5e-16) << c.interval << " / " << c.tau;
        EXPECT_LT(relativeError(step.slopeGain, want.slopeGain), 1e-14) << c.interval << " / " << c.tau;
    }
}

TEST(OnePoleStepTest, GivesTheExactStateAfterALinearlyMovingInput)
{
    // y' = (x − y)/τ with x = x0 + σ·t has y(T) = x0 + σ(T − τ) + (y0 − x0 + στ)·e^(−T/τ).
    const double y0 = 0.3, x0 = -0.7, sigma = 0.04, tau = 7.5;
    for (double interval : {0.01, 0.375, 1.0, 9.0})
    {
        const OnePoleStep step = onePoleStep(interval, tau);
        const long double want = x0 + sigma * (interval - tau) + (y0 - x0 + sigma * tau) * std::exp(-(long double)interval / tau);
        // This is one step of the update, y0 + gain·(x0 − y0) + σ·slopeGain. It must reach the
        // closed-form y(T) for every interval.
        EXPECT_NEAR(y0 + step.gain * (x0 - y0) + sigma * step.slopeGain, (double)want, 1e-15);
    }
}

TEST(OnePoleStepTest, FollowerTimesHoldOneSampleSteps)
{
    FollowerTimes times;
    setFollowerTimes(times, 20.0, 480.0);
    EXPECT_EQ(times.attackTime, 20.0);
    EXPECT_EQ(times.releaseTime, 480.0);
    // Repeating the one-sample step must reproduce the exponential of its time constant.
    double attack = 0.0, release = 1.0;
    for (int i = 0; i < 100; ++i)
    {
        // For example, 100 attack steps of gain 1 − e^(−1/20) leave 1 − e^(−100/20) = 1 − e^(−5).
        attack += times.attack.gain * (1.0 - attack);
        release += times.release.gain * (0.0 - release);
    }
    EXPECT_NEAR(attack, -std::expm1(-100.0 / 20.0), 1e-13);
    EXPECT_NEAR(release, std::exp(-100.0 / 480.0), 1e-13);
}

} // namespace
} // namespace brindlow
