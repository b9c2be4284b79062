/*
 * Evaluates the shaper curve and its slope for a style; both read the ceiling a and knee k of the
 * side that x lies on from the style's record.
 */
#include "ShaperCurve.h"

#include "StyleTable.h"

#include <cmath>

namespace brindlow
{

namespace
{
struct CurveSide
{
    double a;
    double k;
};

CurveSide curveSide (int style, double x)
{
    const StyleRecord& r = styleRecord (style);
    // Zero falls on the positive side. At zero both formulas give value 0 and slope 1, whichever
    // side's values are used.
    if (x < 0.0)
        return { (double) r.curveCeilingNeg, (double) r.curveKneeNeg };
    return { (double) r.curveCeilingPos, (double) r.curveKneePos };
}
} // namespace

double shaperCurve (const int& style, double x)
{
    const CurveSide s = curveSide (style, x);
    return x / std::pow (std::pow (std::fabs (x / s.a), s.k) + 1.0, 1.0 / s.k);
}

double shaperCurveSlope (const int& style, double x)
{
    const CurveSide s = curveSide (style, x);
    return std::pow (std::pow (std::fabs (x / s.a), s.k) + 1.0, -1.0 - 1.0 / s.k);
}

} // namespace brindlow
