#include "SagFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using namespace brindlow;

namespace
{
// Brute-force reference: many small steps, each solved exactly for an input linear across the
// step, the time constant chosen by whether the input lies above or below the output.
long double bruteForce (long double y, const std::function<long double (long double)>& input, long double duration,
                        long double attackTime, long double releaseTime, int steps = 100000)
{
    const long double h = duration / steps;
    for (int n = 0; n < steps; ++n)
    {
        const long double x0 = input (n * h);
        const long double x1 = input ((n + 1) * h);
        const long double mid = 0.5L * (x0 + x1);
        const long double tau = mid > y ? attackTime : (mid < y ? releaseTime : (x1 >= x0 ? attackTime : releaseTime));
        const long double sigma = (x1 - x0) / h;
        // The gap g = x - y obeys g' = sigma - g/tau; solved over h without cancellation.
        const long double rise = -std::expm1 (-h / tau);
        const long double gap = (x0 - y) * (1.0L - rise) + sigma * tau * rise;
        y = x1 - gap;
    }
    return y;
}

SagFollower follower (double attackTime, double releaseTime, double value)
{
    SagFollower f;
    setFollowerTimes (f.times, attackTime, releaseTime);
    f.value = value;
    return f;
}
} // namespace

TEST (SagFollower, RampsMatchBruteForceIntegrationWithAndWithoutCrossing)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> level (-1.0, 2.0);
    std::uniform_real_distribution<double> logTime (std::log (0.3), std::log (3000.0));
    const double durations[] = { 1.0, 0.37, 2.5, 1e-3 };
    for (int n = 0; n < 60; ++n)
    {
        const double attack = std::exp (logTime (rng));
        const double release = std::exp (logTime (rng));
        const double from = level (rng);
        const double to = n % 5 == 0 ? from : level (rng);
        const double duration = durations[n % 4];
        SagFollower f = follower (attack, release, level (rng));
        const double start = f.value;
        f.advance (from, to, duration);
        const long double expected = bruteForce (
            start, [&] (long double t) { return from + (to - from) * t / duration; }, duration, attack, release);
        EXPECT_NEAR (f.value, (double) expected, 1e-10 * (1.0 + std::fabs (to - from)))
            << "from " << from << " to " << to << " over " << duration << " from value " << start;
    }
}

TEST (SagFollower, ChoosesAttackOrReleaseByTheGapAndTheSlope)
{
    // Constant input equal to the output changes nothing.
    SagFollower still = follower (5.0, 50.0, 0.25);
    still.advance (0.25, 0.25, 1.0);
    EXPECT_EQ (still.value, 0.25);

    // A zero gap and a rising slope run on the attack set from the start: with an attack far
    // faster than the release, the output tracks the ramp closely.
    SagFollower rising = follower (0.5, 1e6, 0.5);
    rising.advance (0.5, 1.5, 1.0);
    const OnePoleStep a = onePoleStep (1.0, 0.5);
    EXPECT_DOUBLE_EQ (rising.value, 0.5 + 1.0 * a.slopeGain);

    // A falling ramp from above the output to below it switches to release at the crossing.
    SagFollower crossing = follower (1.0, 1000.0, 0.0);
    crossing.advance (1.0, -1.0, 1.0);
    const long double expected = bruteForce (0.0L, [] (long double t) { return 1.0L - 2.0L * t; }, 1.0L, 1.0L, 1000.0L);
    EXPECT_NEAR (crossing.value, (double) expected, 1e-10);
    SagFollower attackOnly = follower (1.0, 1000.0, 0.0);
    attackOnly.advance (1.0, 0.9, 1.0); // stays above the output: attack throughout
    const OnePoleStep s = onePoleStep (1.0, 1.0);
    EXPECT_DOUBLE_EQ (attackOnly.value, 0.0 + s.gain * 1.0 + (-0.1) * s.slopeGain);

    // Zero and negative durations leave the follower alone.
    SagFollower idle = follower (1.0, 1.0, 0.7);
    idle.advance (2.0, 3.0, 0.0);
    idle.advance (2.0, 3.0, -1.0);
    EXPECT_EQ (idle.value, 0.7);
}

TEST (SagFollower, FullSubStepsUseTheStoredSteps)
{
    // Stored steps planted that no time constant gives: full sub-steps must take them, cut
    // pieces must compute their own from the times.
    SagFollower f = follower (40.0, 400.0, 0.1);
    f.times.attack = { 0.25, 0.125 };
    f.times.release = { 0.5, 0.0625 };
    f.advance (0.6, 0.8, 1.0); // above the output: attack
    EXPECT_EQ (f.value, 0.1 + 0.25 * 0.5 + (0.8 - 0.6) * 0.125);
    f.value = 0.9;
    f.advance (0.5, 0.5, 1.0); // constant, below: release
    EXPECT_EQ (f.value, 0.9 + (0.5 - 0.9) * 0.5);

    f.value = 0.1;
    f.advance (0.6, 0.8, 0.5);
    const OnePoleStep half = onePoleStep (0.5, 40.0);
    EXPECT_EQ (f.value, 0.1 + half.gain * 0.5 + (0.8 - 0.6) / 0.5 * half.slopeGain);
}

TEST (SagFollower, ExcessFeedFollowsThePositivePartAcrossASignChange)
{
    struct Case
    {
        double last, u, value;
    };
    const Case cases[] = { { -1.0, 1.0, 0.3 }, { 1.0, -1.0, 0.3 }, { 0.2, 0.9, 0.1 }, { -0.5, -0.2, 0.4 },
                           { 0.0, 0.5, 0.0 }, { -3.0, 0.25, 0.0 } };
    for (const Case& c : cases)
    {
        SagFollower f = follower (3.0, 30.0, c.value);
        f.lastInput = c.last;
        f.advanceExcess (c.u);
        EXPECT_EQ (f.lastInput, c.u);
        const long double expected = bruteForce (
            c.value, [&] (long double t) { return std::max (0.0L, c.last + (c.u - c.last) * t); }, 1.0L, 3.0L, 30.0L);
        EXPECT_NEAR (f.value, (double) expected, 1e-10) << c.last << " -> " << c.u;
    }
}

TEST (SagFollower, MagnitudeFeedFollowsTheClampedMagnitudeAcrossItsKinks)
{
    struct Case
    {
        double last, input, value;
    };
    const Case cases[] = { { -3.0, 3.0, 0.0 }, { 3.0, -3.0, 1.0 }, { 0.5, 0.7, 0.2 }, { -0.4, 0.6, 0.5 },
                           { 1.5, 2.5, 0.1 }, { -2.5, -1.0, 1.9 }, { 4.0, 5.0, 0.3 }, { 0.0, -0.8, 0.0 } };
    for (const Case& c : cases)
    {
        SagFollower f = follower (2.0, 20.0, c.value);
        f.lastInput = c.last;
        const double returned = f.advanceMagnitude (c.input, 2.0);
        EXPECT_EQ (returned, f.value);
        EXPECT_EQ (f.lastInput, c.input);
        const long double expected = bruteForce (
            c.value, [&] (long double t) { return std::min (2.0L, std::fabs (c.last + (c.input - c.last) * t)); }, 1.0L,
            2.0L, 20.0L);
        EXPECT_NEAR (f.value, (double) expected, 1e-10) << c.last << " -> " << c.input;
    }

    // Same side, same clamp state: one linear piece.
    SagFollower a = follower (2.0, 20.0, 0.2);
    a.lastInput = 0.5;
    a.advanceMagnitude (0.7, 2.0);
    SagFollower b = follower (2.0, 20.0, 0.2);
    b.advance (0.5, 0.7, 1.0);
    EXPECT_EQ (a.value, b.value);
}
