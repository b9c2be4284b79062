// Prints a digest of every bit the engine's filters, smoothers, oversampler, droop design and
// loudness meter produce for fixed inputs. The results are specified down to where values
// round, so builds at different optimisation levels (or compilers) must print the same lines:
//   build/bench/kernel_digest > a.txt; build-O0/bench/kernel_digest > b.txt; diff a.txt b.txt

#include "OutputDigests.h"

int main()
{
    brindlow::test::printDigests(brindlow::test::filterDigests());
    return 0;
}
