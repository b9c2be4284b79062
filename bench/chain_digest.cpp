// Prints a digest of every bit one instance (chain, control step and automatic gain) produces
// for a fixed programme with moving settings, per style, quality and rate. The results are
// specified down to where values round, so builds at different optimisation levels must print
// the same lines:
//   build/bench/chain_digest > a.txt; build-O0/bench/chain_digest > b.txt; diff a.txt b.txt

#include "OutputDigests.h"

int main()
{
    brindlow::test::printDigests(brindlow::test::chainDigests({44100.0, 96000.0}, 6000));
    return 0;
}
