#pragma once

#include "Biquad.h"
#include "SimdLevel.h"

namespace brindlow {

// Loudness pre-filter of one channel: a +4 dB high shelf at 1680 Hz and a 38 Hz high-pass
// (the K-weighting shape), then a 20 kHz low-pass. Each section hands a float to the next.
// Until designed every section passes its input.
struct LoudnessFilter
{
    Biquad shelf;
    Biquad highPass;
    Biquad lowPass;

    float process(float x)
    {
        return lowPass.process(highPass.process(shelf.process(x)));
    }

    void clear()
    {
        shelf.clear();
        highPass.clear();
        lowPass.clear();
    }
};

// Designs the three sections and leaves their states alone; an unusable rate keeps the
// previous design.
void designLoudnessFilter(LoudnessFilter& filter, double sampleRate);

// Two filters (the channels of a stereo signal) over `count` samples each, with the same results
// as `count` calls of each filter's process: at SimdLevel::scalar one after the other, otherwise
// side by side in the two double lanes of an SSE2 register, each lane with its own filter's
// coefficients and the same operations in the same order.
void processLoudnessPair(LoudnessFilter& left, LoudnessFilter& right, const float* inLeft, const float* inRight,
                         float* outLeft, float* outRight, int count, SimdLevel level);

// Four filters (both channels of two stereo signals) over `count` samples each, with the same
// results as `count` calls of each filter's process: at SimdLevel::avx2 side by side in the four
// double lanes of an AVX register, at sse2 as two pairs, at scalar one after the other.
void processLoudnessQuad(LoudnessFilter* const filters[4], const float* const in[4], float* const out[4], int count,
                         SimdLevel level);

} // namespace brindlow
