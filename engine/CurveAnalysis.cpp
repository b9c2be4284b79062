/*
 * Builds the fixed phase tables at static initialization and measures how far a style's curve
 * bends a sampled sine away from its value at the bias. deviationPoints lays out the bias followed
 * by one block of points per scale. curveShapes shapes those points in a single batch together
 * with any extra caller points, and deviationOfShaped reduces the result against shaped[0]. The
 * tables are defined in dependency order within this file, since each later one is built from an
 * earlier one.
 */
#include "CurveAnalysis.h"

#include "CurvePower.h"
#include "ModelSums.h"

#include <cmath>

namespace brindlow
{

namespace
{
std::array<float, 24> makeSineTable()
{
    std::array<float, 24> table {};
    // The half-step offset keeps every phase off the zero crossings: j = 0 gives an angle of
    // pi/24, about 0.131, and j = 11 gives 23pi/24.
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

SinePhases makeSinePhases (const std::array<float, 24>& sines)
{
    SinePhases phases;
    for (int j = 0; j < 24; ++j)
    {
        int i = 0;
        // Exact float comparison with a linear scan of the values found so far; a match reuses
        // that value's index, so if phases 5 and 18 held equal sines, slot[18] would equal slot[5]
        // and count would not grow.
        while (i < phases.count && sines[(std::size_t) phases.first[(std::size_t) i]] != sines[(std::size_t) j])
            ++i;
        if (i == phases.count)
        {
            phases.first[(std::size_t) phases.count] = j;
            phases.values[(std::size_t) phases.count++] = sines[(std::size_t) j];
        }
        // For a new value i equals the count before the increment, so slot takes the index just
        // written.
        phases.slot[(std::size_t) j] = i;
    }
    return phases;
}
} // namespace

const std::array<float, 24> sineTable24 = makeSineTable();
const SinePhases sinePhases = makeSinePhases (sineTable24);
const std::array<std::array<float, 48>, 8> harmonicTable = makeHarmonicTable();
const std::array<std::array<float, 16>, 24> harmonicColumns = makeHarmonicColumns (harmonicTable);

int deviationPoints (const StyleRecord& style, float amplitude, float bias, float* x, SimdLevel level)
{
    x[0] = bias;
    int n = 1;
    // Scale by scale: each one's points past the count are overwritten by the next one's.
    for (const float scale : { 0.25f, 0.5f, 1.0f, 2.0f })
    {
        phasePoints (style.polarity * scale * amplitude, bias, x + n, level);
        // Each scale advances by the distinct count, not by 24, so with all 24 values distinct the
        // return is 1 + 4 * 24 = 97, which is deviationPointsMost.
        n += sinePhases.count;
    }
    return n;
}

double deviationOfShaped (const float* shaped, SimdLevel level)
{
    return deviationSum (shaped + 1, shaped[0], level);
}

double curveDeviationEnergy (const StyleRecord& style, const float& amplitude, float bias, SimdLevel level,
                             float* shapedBias, const float* alsoX, int alsoCount, float* alsoShaped)
{
    // The bias, each scale's distinct phases, then the caller's points, shaped together.
    constexpr int most = deviationPointsMost + deviationAlsoMost;
    static_assert (most <= curveShapeBatch);
    // Only up to eight caller points share the batch: with alsoCount = 10, eight go in after the
    // own points, and the last two are shaped in a second call straight into alsoShaped[8] and
    // alsoShaped[9].
    const int also = alsoCount < deviationAlsoMost ? alsoCount : deviationAlsoMost;
    float x[most];
    int n = deviationPoints (style, amplitude, bias, x, level);
    const int own = n;
    for (int i = 0; i < also; ++i)
        x[n++] = alsoX[i];
    float y[most];
    curveShapes (style, x, n, y, level);
    if (alsoCount > also)
        curveShapes (style, alsoX + also, alsoCount - also, alsoShaped + also, level);
    // The batched caller points are copied back from the positions after the own points, y[own]
    // onward.
    for (int i = 0; i < also; ++i)
        alsoShaped[i] = y[own + i];
    if (shapedBias != nullptr)
        *shapedBias = y[0];
    return deviationOfShaped (y, level);
}

} // namespace brindlow
