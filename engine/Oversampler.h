#pragma once

#include "SimdLevel.h"

#include <algorithm>
#include <array>
#include <vector>

namespace brindlow {

// One 2x polyphase half-band stage: a Kaiser-windowed sinc of 4n − 1 taps, of which only the
// 2n odd-offset taps are non-zero besides the centre tap 0.5.
//
// The state is kept as lines in time order, oldest first, with room behind: a run writes its
// samples behind the history, takes its outputs from the line and moves on by its length; only
// when the room is used up are the newest samples moved back to the front. The branch sums'
// history is kept as doubles, the form they add in, so that no sample is widened more than once.
struct HalfbandStage
{
    static constexpr int maxRunSamples = 64;           // the most any stage takes or gives per run
    static constexpr int room = 2 * maxRunSamples;     // behind the history, before it moves back

    int n = 0;                      // branch half-length
    std::vector<float> coeffs;      // 2n, symmetric, summing to 0.5
    std::vector<double> wideCoeffs; // the first n of coeffs as doubles
    std::vector<double> upHistory;  // from upStart: the 2n − 1 newest inputs of the up path
    std::vector<double> downHistory; // from downStart: the same for the down path's even inputs
    std::vector<float> upDelay;     // from upStart: the n − 1 newest inputs (the odd outputs' delay)
    std::vector<float> downDelay;   // from downStart: the n newest odd inputs of the down path
    int upStart = 0;
    int downStart = 0;

    void design(int halfLength);
    void reset();
};

// Up and down through 0..3 half-band stages for one channel. A run holds at most maxRun
// base-rate samples; the top-rate result of `up` is processed in place in topLevel() and then
// taken back down by `down`.
struct Oversampler
{
    static constexpr int maxRun = 16;

    int stageCount = 0;
    int alignSamples = 0; // top-rate delay that makes the path a whole number of base samples
    int latency = 0;      // base-rate samples, up and down
    std::vector<HalfbandStage> stages;
    std::array<std::vector<float>, 4> levelBuffers; // level j: maxRun·2^j samples
    std::vector<float> alignDelay = std::vector<float>(4, 0.0f);
    int alignMask = 3;
    int alignWrite = 0;
    // How the branch sums run: one output at a time, or several outputs of a run in SIMD lanes
    // (each lane sums in the same order, so every level gives the same samples). Set by prepare.
    SimdLevel simd = SimdLevel::scalar;

    // Allocates; the stage count is held to 0..3. Takes the SIMD level of preparedSimdLevel().
    void prepare(int stageCount);
    // Clears every history and the alignment samples; the alignment position stays.
    void reset();

    // Runs longer than the buffers (maxRun samples once prepared, none before) are cut to
    // what fits; `down` writes zeros for the samples it cannot produce. `process` splits any
    // length into runs that fit.
    void up(const float* in, int count);
    void down(float* out, int count);

    float* topLevel() { return levelBuffers[static_cast<std::size_t>(stageCount)].data(); }
    int factor() const { return 1 << stageCount; }
    int runCapacity() const { return static_cast<int>(levelBuffers[0].size()); }

    // Up, topRate(samples, topCount) in place, down; in and out may be the same array.
    template <typename TopRate>
    void process(const float* in, float* out, int count, TopRate&& topRate)
    {
        const int capacity = runCapacity();
        if (capacity == 0)
        {
            std::fill(out, out + std::max(count, 0), 0.0f);
            return;
        }
        for (int start = 0; start < count; start += capacity)
        {
            const int run = std::min(capacity, count - start);
            up(in + start, run);
            topRate(topLevel(), run << stageCount);
            down(out + start, run);
        }
    }
};

// The branch sums of `count` consecutive outputs of one stage (count ≤ 64, n ≤ 48) over a line
// of samples in time order: output i's newest sample is line[2n − 1 + i], and each sum runs over
// its 2n samples in the order of the scalar branch sum, so every level gives the same doubles.
// What `up` and `down` use for the lanes; open to the tests that hold the levels equal.
void halfbandBranchSums(SimdLevel level, const double* line, const float* coeffs, int n, int count, double* acc);

} // namespace brindlow
