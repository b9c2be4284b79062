#include "StyleTable.h"

#include <cmath>

namespace brindlow
{

// Field order: drive (base, range, exponent), input high-pass (Hz, Q), pre-filter (type, Hz, Q, dB),
// curve (ceiling +, ceiling -, knee +, knee -), bias offset, excess follower (weight, level,
// attack s, release s), magnitude follower (weight, attack s, release s), post-filter (type, Hz,
// Q, dB), low shelf (type, Hz, Q, dB), high shelf (type, Hz, Q, dB), extra low-pass Hz, polarity.
const std::array<StyleRecord, styleCount> styleTable { {
    // Tape
    {
      -2.9241f, 34.579f, 0.9223f, 24.622f, 0.77577f, 5, 3500.0f,
      0.6f, 5.0f, 1.0049f, 0.7756f, 7.1615f, 5.611f, -0.2777f,
      0.0511f, 0.7949f, 0.0043f, 0.047f, 0.3799f, 0.6025f, 2.3818f,
      5, 3500.0f, 0.6f, -4.0f, 4, 180.0f, 0.71f,
      -2.4f, 5, 3600.0f, 0.74f, 3.8f, 0.0f, 1.0f,
    },
    // Tube
    {
      -2.9095f, 30.45f, 0.8404f, 21.972f, 0.72381f, 3, 1000.0f,
      0.7f, 0.0f, 0.2394f, 0.9664f, 7.7567f, 7.9909f, -0.2878f,
      0.9589f, 0.1009f, 0.0055f, 0.0435f, 0.2051f, 0.3546f, 0.9674f,
      5, 13000.0f, 0.6f, 6.5f, 4, 180.0f, 0.71f,
      -2.4f, 5, 3600.0f, 0.74f, 3.8f, 0.0f, -1.0f,
    },
    // Transformer
    {
      -1.4999f, 31.549f, 0.9604f, 22.546f, 0.89187f, 4, 140.0f,
      0.6f, 6.0f, 0.6315f, 0.9747f, 7.6852f, 7.6795f, -0.2522f,
      0.1947f, 0.9982f, 0.0087f, 0.075f, -0.177f, 0.9379f, 1.3565f,
      4, 140.0f, 0.6f, -6.0f, 4, 180.0f, 0.71f,
      -2.4f, 5, 3600.0f, 0.74f, 3.8f, 26000.0f, 1.0f,
    },
    // Triode
    {
      0.9231f, 21.513f, 0.9943f, 26.242f, 0.65734f, 3, 110.0f,
      0.7f, 1.0f, 0.2761f, 0.8602f, 3.1508f, 6.9997f, -0.0193f,
      0.7432f, 0.2518f, 0.0038f, 0.1377f, -0.2475f, 0.4335f, 0.9367f,
      5, 11000.0f, 0.6f, 4.5f, 4, 180.0f, 0.71f,
      -2.4f, 5, 3600.0f, 0.74f, 3.8f, 0.0f, -1.0f,
    },
    // Pentode
    {
      -0.2806f, 33.153f, 1.042f, 38.511f, 0.69201f, 3, 1000.0f,
      0.7f, 0.0f, 0.7799f, 0.59f, 4.533f, 6.8719f, 0.1177f,
      0.8723f, 0.689f, 0.0003f, 0.0089f, 0.2218f, 0.06f, 1.1302f,
      3, 2000.0f, 0.5f, -1.5f, 4, 180.0f, 0.71f,
      -2.4f, 5, 3600.0f, 0.74f, 3.8f, 0.0f, -1.0f,
    },
} };

float StyleRecord::shape (float x) const
{
    const bool negative = x < 0.0f;
    const float a = negative ? curveCeilingNeg : curveCeilingPos;
    const float k = negative ? curveKneeNeg : curveKneePos;
    const float q = x / a;
    const float e = ::powf (::fabsf (q), k);
    return (q / ::powf (e + 1.0f, 1.0f / k)) * a;
}

} // namespace brindlow
