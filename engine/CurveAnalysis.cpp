#include "CurveAnalysis.h"

#include <cmath>

namespace brindlow
{

namespace
{
std::array<float, 24> makeSineTable()
{
    std::array<float, 24> table {};
    for (int j = 0; j < 24; ++j)
        table[(std::size_t) j] = ::sinf (((float) j + 0.5f) * 6.2831855f / 24.0f);
    return table;
}

std::array<std::array<float, 48>, 8> makeHarmonicTable()
{
    constexpr double twoPi = 6.283185307179586;
    std::array<std::array<float, 48>, 8> table {};
    for (int a = 1; a <= 8; ++a)
    {
        auto& row = table[(std::size_t) (a - 1)];
        for (int j = 0; j < 24; ++j)
        {
            const double angle = ((double) j + 0.5) * (double) a * twoPi / 24.0;
            row[(std::size_t) j] = (float) std::cos (angle);
            row[(std::size_t) (j + 24)] = (float) std::sin (angle);
        }
    }
    return table;
}
} // namespace

const std::array<float, 24> sineTable24 = makeSineTable();
const std::array<std::array<float, 48>, 8> harmonicTable = makeHarmonicTable();

double curveDeviationEnergy (const StyleRecord& style, const float& amplitude, float bias)
{
    const float y0 = style.shape (bias);
    double sum = 0.0;
    for (const float scale : { 0.25f, 0.5f, 1.0f, 2.0f })
    {
        const float d = style.polarity * scale * amplitude;
        for (int j = 0; j < 24; ++j)
        {
            const float y = style.shape (d * sineTable24[(std::size_t) j] + bias);
            const double diff = (double) (y - y0);
            sum += diff * diff;
        }
    }
    return sum;
}

} // namespace brindlow
