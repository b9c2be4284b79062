#pragma once

namespace brindlow {

// Normalised second-order coefficients (feedback already divided by a0); the defaults pass
// the input through.
struct BiquadCoeffs
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// Transposed direct form II in double; the output is handed on as a float.
struct Biquad : BiquadCoeffs
{
    double s1 = 0.0;
    double s2 = 0.0;

    float process(float input)
    {
        const double x = input;
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return static_cast<float>(y);
    }

    void clear()
    {
        s1 = 0.0;
        s2 = 0.0;
    }
};

// Type codes of designBiquad (also stored as integers in the style table); any other code
// designs a pass-through.
enum BiquadType : int
{
    LowPass = 0,
    HighPass = 1,
    BandPass = 2, // 0 dB at the peak
    Peak = 3,
    LowShelf = 4,
    HighShelf = 5,
    AllPass = 6,
    Notch = 7,
};

// Writes the five coefficients; states are untouched. The gain matters only for Peak and the
// shelves. The frequency is held within [1, 0.495·rate] and Q at 0.001 or more. An unusable
// rate leaves `out` as it was.
void designBiquad(BiquadCoeffs& out, int type, double sampleRate, double freq, double q, double gainDb);

// |H|² of the section at freq (Hz) for the sample rate it runs at.
double biquadPowerResponse(const BiquadCoeffs& c, double freq, double sampleRate);

} // namespace brindlow
