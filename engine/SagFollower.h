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
    // Out of line: the feeds call it only for the pieces of a cut sub-step.
    [[gnu::noinline]] void advance (double from, double to, double duration) noexcept
    {
        advanceOver<false> (from, to, duration);
    }

    // The excess feed: one sub-step following max(0, u), u running linearly from the last
    // input to this one; a strict sign change splits the sub-step where u crosses 0.
    void advanceExcess (double u) noexcept
    {
        const double prev = lastInput;
        lastInput = u;
        if ((prev < 0.0 && u > 0.0) || (prev > 0.0 && u < 0.0))
        {
            const double frac = -prev / (u - prev);
            advance (prev > 0.0 ? prev : 0.0, 0.0, frac);
            advance (0.0, u > 0.0 ? u : 0.0, 1.0 - frac);
        }
        else
            advanceOver<true> (prev > 0.0 ? prev : 0.0, u > 0.0 ? u : 0.0, 1.0);
    }

    // The magnitude feed: one sub-step following min(|w|, limit), w running linearly from the
    // last input to this one; the sub-step is cut where w meets -limit, 0 and +limit.
    double advanceMagnitude (double input, double limit) noexcept
    {
        const double prev = lastInput;
        lastInput = input;
        const double prevLevel = std::min (limit, std::fabs (prev));
        const double inputLevel = std::min (limit, std::fabs (input));

        if ((prev >= 0.0) == (input >= 0.0) && (limit >= std::fabs (input)) == (limit >= std::fabs (prev)))
        {
            advanceOver<true> (prevLevel, inputLevel, 1.0);
            return value;
        }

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
                    advance (start, level, tau - elapsed);
                    start = level;
                    elapsed = tau;
                }
            }
        }
        advance (start, inputLevel, 1.0 - elapsed);
        return value;
    }

private:
    // advance; `whole` says that duration is exactly 1.0, the common full sub-step, where the
    // stored steps serve and the slope needs no division (x / 1.0 is x), so that the feeds can
    // have it inline without changing a bit.
    template <bool whole>
    [[gnu::always_inline]] void advanceOver (double from, double to, double duration) noexcept
    {
        if (! (duration > 0.0))
            return;

        if (from == to)
        {
            if (value == from)
                return;
            const bool attack = from > value;
            value = value + (from - value) * step<whole> (attack, duration).gain;
            return;
        }

        const double gap = from - value;
        const double slope = whole ? to - from : (to - from) / duration;
        const bool attack = gap > 0.0 || (gap == 0.0 && slope >= 0.0);
        const double time = attack ? times.attackTime : times.releaseTime;
        const OnePoleStep s = step<whole> (attack, duration);
        const double endGap = (1.0 - s.gain) * gap + time * slope * s.gain;

        if (! ((gap > 0.0 && endGap < 0.0) || (gap < 0.0 && endGap > 0.0)))
        {
            value = value + s.gain * gap + slope * s.slopeGain;
            return;
        }

        // Input and output meet at tc; from there the other set runs from a zero gap.
        const double tc = time * std::log1p (-gap / (time * slope));
        const double meet = tc > duration ? duration : (tc >= 0.0 ? tc : 0.0);
        const double rest = duration - meet;
        value = from + slope * meet + slope * step<false> (! attack, rest).slopeGain;
    }

    // The stored one-sub-step steps serve every full sub-step; only cut pieces need an exp.
    template <bool whole>
    OnePoleStep step (bool attack, double duration) const noexcept
    {
        if (whole || duration == 1.0)
            return attack ? times.attack : times.release;
        return onePoleStep (duration, attack ? times.attackTime : times.releaseTime);
    }
};

} // namespace brindlow
