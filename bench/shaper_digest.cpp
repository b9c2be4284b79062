// Prints a digest of every bit the style curves, shaper models, path integration, sag followers
// and shaper kernel produce for fixed inputs. Their results are specified down to where values
// round, so builds at different optimisation levels (or compilers) must print the same lines:
//   build/bench/shaper_digest > a.txt; build-O0/bench/shaper_digest > b.txt; diff a.txt b.txt

#include "OutputDigests.h"

#include <cstdio>

int main()
{
    if (!brindlow::prepareShaperModels())
    {
        std::printf("shaper models could not be built\n");
        return 1;
    }
    brindlow::test::printDigests(brindlow::test::shaperDigests());
    return 0;
}
