#pragma once

namespace brindlow {

// Third-order Butterworth high-pass at 16 Hz, in double: a one-pole section, then a
// state-variable section with k = 1 whose band and low outputs are subtracted. Until designed it
// passes its input.
struct SixteenHzHighPass
{
    double G = 0.0; // one-pole gain
    double s = 0.0; // one-pole state
    double a1 = 1.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double ic1 = 0.0;
    double ic2 = 0.0;

    // Coefficients for the rate, states zeroed. An unusable rate keeps the coefficients.
    void design(double sampleRate);

    void clear()
    {
        s = 0.0;
        ic1 = 0.0;
        ic2 = 0.0;
    }

    float process(float input)
    {
        const double x = input;
        const double t = (x - s) * G;
        const double low = s + t;
        s = low + t;
        const double h = x - low;
        const double d = h - ic2;
        const double bp = a1 * ic1 + a2 * d;
        const double lp = ic2 + a2 * ic1 + a3 * d;
        ic1 = 2.0 * bp - ic1;
        ic2 = 2.0 * lp - ic2;
        return static_cast<float>(h - bp - lp);
    }
};

} // namespace brindlow
