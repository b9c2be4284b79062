#include "CurveAnalysis.h"

#include "CurvePower.h"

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
std::array<std::array<float, 16>, 24> makeHarmonicColumns (const std::array<std::array<float, 48>, 8>& rows)
{
    std::array<std::array<float, 16>, 24> columns {};
    for (std::size_t j = 0; j < 24; ++j)
        for (std::size_t h = 0; h < 8; ++h)
        {
            columns[j][h] = rows[h][j];
            columns[j][8 + h] = rows[h][j + 24];
        }
    return columns;
}
} // namespace

const std::array<float, 24> sineTable24 = makeSineTable();
const std::array<std::array<float, 48>, 8> harmonicTable = makeHarmonicTable();
const std::array<std::array<float, 16>, 24> harmonicColumns = makeHarmonicColumns (harmonicTable);

double curveDeviationEnergy (const StyleRecord& style, const float& amplitude, float bias, SimdLevel level,
                             float* shapedBias)
{
    // The bias, then the 24 phases of each scale, shaped together.
    constexpr int points = 1 + 4 * 24;
    static_assert (points <= curveShapeBatch);
    float x[points];
    x[0] = bias;
    int n = 1;
    for (const float scale : { 0.25f, 0.5f, 1.0f, 2.0f })
    {
        const float d = style.polarity * scale * amplitude;
        for (int j = 0; j < 24; ++j)
            x[n++] = d * sineTable24[(std::size_t) j] + bias;
    }
    float y[points];
    curveShapes (style, x, points, y, level);
    const float y0 = y[0];
    if (shapedBias != nullptr)
        *shapedBias = y0;
    double sum = 0.0;
    for (int i = 1; i < points; ++i)
    {
        const double diff = (double) (y[i] - y0);
        sum += diff * diff;
    }
    return sum;
}

} // namespace brindlow
