// Prints a digest of every bit the whole engine produces for a fixed programme with switches,
// reversals and control moves, per quality and rate. The results are specified down to where
// values round, so builds at different optimisation levels must print the same lines:
//   build/bench/engine_digest > a.txt; build-O0/bench/engine_digest > b.txt; diff a.txt b.txt

#include "OutputDigests.h"

int main()
{
    brindlow::test::printDigests(brindlow::test::engineDigests({44100.0, 96000.0}));
    return 0;
}
