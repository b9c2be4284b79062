#pragma once

#include "OnePole.h"

#include <algorithm>
#include <cmath>

namespace brindlow
{

// One-pole envelope follower with separate attack and release, integrated exactly along an
// input that is linear in time, including the switch between attack and release at the instant
// the input crosses the output. Times are in kernel sub-steps.
struct SagFollower
{
    FollowerTimes times;
    double value = 0.0;
    double lastInput = 0.0;

    // Moves value along an input running linearly from `from` to `to` over `duration` sub-steps.
    void advance (double from, double to, double duration) noexcept { value = moved (times, value, from, to, duration); }

    // The excess feed: one sub-step following max(0, u), u running linearly from the last
    // input to this one; a strict sign change splits the sub-step where u crosses 0.
    void advanceExcess (double u) noexcept
    {
        value = excessStep (times, value, lastInput, u);
        lastInput = u;
    }

    // The magnitude feed: one sub-step following min(|w|, limit), w running linearly from the
    // last input to this one; the sub-step is cut where w meets -limit, 0 and +limit.
    double advanceMagnitude (double input, double limit) noexcept
    {
        value = magnitudeStep (times, value, lastInput, input, limit);
        lastInput = input;
        return value;
    }

    // The same moves on a value passed in and handed back, so that a run over many samples can
    // keep a follower's value and last input in registers instead of in an object whose address
    // the out-of-line pieces would take.

    // Out of line: the feeds call it only for the pieces of a cut sub-step.
    [[gnu::noinline]] static double moved (const FollowerTimes& times, double value, double from, double to,
                                           double duration) noexcept
    {
        return over<false> (times, value, from, to, duration);
    }

    static double excessStep (const FollowerTimes& times, double value, double prev, double u) noexcept
    {
        if ((prev < 0.0 && u > 0.0) || (prev > 0.0 && u < 0.0))
        {
            const double frac = -prev / (u - prev);
            value = moved (times, value, prev > 0.0 ? prev : 0.0, 0.0, frac);
            return moved (times, value, 0.0, u > 0.0 ? u : 0.0, 1.0 - frac);
        }
        return over<true> (times, value, prev > 0.0 ? prev : 0.0, u > 0.0 ? u : 0.0, 1.0);
    }

    static double magnitudeStep (const FollowerTimes& times, double value, double prev, double input,
                                 double limit) noexcept
    {
        const double prevLevel = std::min (limit, std::fabs (prev));
        const double inputLevel = std::min (limit, std::fabs (input));

        if ((prev >= 0.0) == (input >= 0.0) && (limit >= std::fabs (input)) == (limit >= std::fabs (prev)))
            return over<true> (times, value, prevLevel, inputLevel, 1.0);

        double start = prevLevel;
        double elapsed = 0.0;
        const double d = input - prev;
        if (d != 0.0)
        {
            const double rising[3] = { -limit, 0.0, limit };
            const double falling[3] = { limit, 0.0, -limit };
            const double* boundaries = d > 0.0 ? rising : falling;
            for (int b = 0; b < 3; ++b)
            {
                const double tau = (boundaries[b] - prev) / d;
                if (tau > 0.0 && tau < 1.0)
                {
                    const double level = std::min (limit, std::fabs (boundaries[b]));
                    value = moved (times, value, start, level, tau - elapsed);
                    start = level;
                    elapsed = tau;
                }
            }
        }
        return moved (times, value, start, inputLevel, 1.0 - elapsed);
    }

private:
    // advance; `whole` says that duration is exactly 1.0, the common full sub-step, where the
    // stored steps serve and the slope needs no division (x / 1.0 is x), so that the feeds can
    // have it inline without changing a bit.
    template <bool whole>
    [[gnu::always_inline]] static double over (const FollowerTimes& times, double value, double from, double to,
                                               double duration) noexcept
    {
        if (! (duration > 0.0))
            return value;

        if (from == to)
        {
            if (value == from)
                return value;
            const bool attack = from > value;
            return value + (from - value) * step<whole> (times, attack, duration).gain;
        }

        const double gap = from - value;
        const double slope = whole ? to - from : (to - from) / duration;
        const bool attack = gap > 0.0 || (gap == 0.0 && slope >= 0.0);
        const double time = attack ? times.attackTime : times.releaseTime;
        const OnePoleStep s = step<whole> (times, attack, duration);
        const double endGap = (1.0 - s.gain) * gap + time * slope * s.gain;

        if (! ((gap > 0.0 && endGap < 0.0) || (gap < 0.0 && endGap > 0.0)))
            return value + s.gain * gap + slope * s.slopeGain;

        return afterMeeting (times, from, slope, gap, attack, duration);
    }

public:
    // The end of a move in which input and output meet: gap, slope and direction as the move
    // found them at its start.
    static double afterMeeting (const FollowerTimes& times, double from, double slope, double gap, bool attack,
                                double duration) noexcept
    {
        // Input and output meet at tc; from there the other set runs from a zero gap.
        const double time = attack ? times.attackTime : times.releaseTime;
        const double tc = time * std::log1p (-gap / (time * slope));
        const double meet = tc > duration ? duration : (tc >= 0.0 ? tc : 0.0);
        const double rest = duration - meet;
        return from + slope * meet + slope * step<false> (times, ! attack, rest).slopeGain;
    }

private:

    // The stored one-sub-step steps serve every full sub-step; only cut pieces need an exp.
    template <bool whole>
    static OnePoleStep step (const FollowerTimes& times, bool attack, double duration) noexcept
    {
        if (whole || duration == 1.0)
            return attack ? times.attack : times.release;
        return onePoleStep (duration, attack ? times.attackTime : times.releaseTime);
    }
};

} // namespace brindlow
