// Prints a digest of every bit the style curves, shaper models, path integration, sag followers
// and shaper kernel produce for fixed inputs. Their results are specified down to where values
// round, so builds at different optimisation levels (or compilers) must print the same lines:
//   build/bench/shaper_digest > a.txt; build-O0/bench/shaper_digest > b.txt; diff a.txt b.txt

#include "CurveAnalysis.h"
#include "Digest.h"
#include "PathIntegration.h"
#include "ShaperKernel.h"
#include "ShaperModelStore.h"

#include <cmath>
#include <cstdio>

using namespace brindlow;

using bench::Digest;

int main()
{
    if (! prepareShaperModels())
    {
        std::printf ("shaper models could not be built\n");
        return 1;
    }

    Digest models;
    for (int style = 0; style < 5; ++style)
    {
        const ShaperModel& m = *getShaperModel (style);
        models.addAll (m.segments);
        models.addAll (m.momentTree);
        models.addAll (m.originSums);
        models.addAll (m.originPolys);
        for (int phase = 0; phase < 2; ++phase)
        {
            models.addAll (m.anchorSums[(std::size_t) phase]);
            models.addAll (m.anchorPolys[(std::size_t) phase]);
        }
    }
    models.print ("shaper models");

    Digest analysis;
    analysis.addAll (sineTable24);
    for (const auto& row : harmonicTable)
        analysis.addAll (row);
    for (int style = 0; style < 5; ++style)
    {
        const double energy = curveDeviationEnergy (styleTable[(std::size_t) style], 0.7f, -0.1f);
        analysis.addValue (energy);
        for (float x = -3.0f; x <= 3.0f; x += 0.125f)
        {
            const float y = styleTable[(std::size_t) style].shape (x);
            analysis.addValue (y);
        }
    }
    analysis.print ("curve analysis");

    Digest pieces;
    const ShaperModel& tube = *getShaperModel (1);
    PathCache cache;
    for (int n = 0; n < 20000; ++n)
    {
        const double G = 50.0 * std::sin (n * 0.0137) * std::sin (n * 0.00071);
        const double F = G + 0.3 * std::sin (n * 0.91);
        pieces.addValue (integratePath (G, F, 0.25, 0.25, cache, tube, n % 2 == 0 ? hermiteMoments<4>.t[1] : nullptr));
        pieces.addValue (tube.moments (G, F));
    }
    pieces.print ("path integration");

    Digest kernels;
    for (int style = 0; style < 5; ++style)
        for (const int P : { 16, 8, 4 })
            for (const int K : { 4, 2, 1 })
            {
                const ShaperModel* m = getShaperModel (style);
                const double bias = styleTable[(std::size_t) style].biasOffset;
                DroopCorrection droop;
                droop.quadPoints = P;
                droop.qualityIndex = (P + K) % 3;
                ShaperKernelState state;
                state.configure (styleTable[(std::size_t) style], droop, 96000.0, bias, m);
                state.subSteps = K;
                const ShaperKernelFunction kernel = selectShaperKernel (P, K);
                for (int n = 0; n < 2000; ++n)
                {
                    const double b = n < 1000 ? bias : (double) (float) (bias + 0.3 * std::sin (n * 0.003));
                    const double x = (double) (float) (30.0 * std::sin (n * 0.05) * std::sin (n * 0.0021)) + b;
                    const float y = kernel (state, x, b, m);
                    kernels.addValue (y);
                }
                kernels.addValue (state.excessFollower.value);
                kernels.addValue (state.magnitudeFollower.value);
            }
    kernels.print ("shaper kernels");
    return 0;
}
