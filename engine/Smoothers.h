#pragma once

namespace brindlow {

// Two one-pole stages in series, snapping onto the target once both are close enough, so
// that designs keyed on exact equality of the smoothed value stop being redone.
struct SnapSmoother
{
    static constexpr float snapTolerance = 1e-6f; // what every engine caller snaps within

    double stage1 = 0.0;
    double coeff1 = 0.0; // retention per step; 0 jumps to the target at once
    double stage2 = 0.0;
    double coeff2 = 0.0;

    float next(float target, float tolerance);

    void setCoefficients(double coefficient)
    {
        coeff1 = coefficient;
        coeff2 = coefficient;
    }

    void setValue(double value)
    {
        stage1 = value;
        stage2 = value;
    }
};

} // namespace brindlow
