#pragma once

#include "ShaperModel.h"

namespace brindlow
{

// Builds every table of a model: values of the curve from `style`, slopes from `slopeStyle`
// (both clamped). Allocates about 9 MB; throws std::bad_alloc when memory runs out.
void buildShaperModel (ShaperModel& model, int style, int slopeStyle);

// The same build for any curve given as value and slope functions (used for test curves).
using CurveFunction = double (*) (const void* context, double x);
void buildShaperModelFromCurve (ShaperModel& model, CurveFunction value, CurveFunction slope, const void* context);

} // namespace brindlow
