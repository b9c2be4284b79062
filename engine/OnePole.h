#pragma once

namespace brindlow {

// Exact step of y' = (x − y)/τ over an interval in which x moves linearly by σ per unit time:
// y_end = y + gain·(x0 − y) + σ·slopeGain.
struct OnePoleStep
{
    double gain = 0.0;      // 1 − e^(−interval/τ)
    double slopeGain = 0.0; // interval − τ·gain
};

OnePoleStep onePoleStep(double interval, double tau);

// Times in samples of the follower's own rate; the steps are those of exactly one sample.
struct FollowerTimes
{
    double attackTime = 0.0;
    OnePoleStep attack;
    double releaseTime = 0.0;
    OnePoleStep release;
};

void setFollowerTimes(FollowerTimes& out, double attackTime, double releaseTime);

} // namespace brindlow
