#pragma once

namespace brindlow
{

// f(x) = x / (1 + |x/a|^k)^(1/k), with ceiling a and knee k taken from the side of x (0 counts as
// positive). Slope 1 at the origin, tends to the ceilings. The style index is clamped.
double shaperCurve (const int& style, double x);

// f'(x) = (1 + |x/a|^k)^(-1 - 1/k), with a and k of the side of x.
double shaperCurveSlope (const int& style, double x);

} // namespace brindlow
